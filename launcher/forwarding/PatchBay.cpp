#include "forwarding/PatchBay.h"

#include "network/TCPConnection.h"
#include "network/TCPListener.h"
#include "network/UDPSocket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
    std::atomic<PatchBay::Id> nextId { 1 };

    PatchBay::Id makeId() { return nextId.fetch_add (1, std::memory_order_relaxed); }

    std::int64_t wallClockMicroseconds()
    {
        return std::chrono::duration_cast<std::chrono::microseconds> (
                   std::chrono::system_clock::now().time_since_epoch()).count();
    }

    /** The system notes when each datagram arrives only while some socket asks it to, and begins
        a moment after the first one does: a datagram that comes in before that is stamped when it
        is read, and would look fresh however long it waited. So one socket asks for the whole
        life of the program, and the first patch bay waits (a few milliseconds at most) until
        the stamps are being made. */
    void keepArrivalTimesOn()
    {
        static const bool on = []
        {
            const int handle = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            sockaddr_in self {};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t size = sizeof (self);
            if (handle < 0 || setsockopt (handle, SOL_SOCKET, SO_TIMESTAMP, &yes, sizeof (yes)) != 0
                || bind (handle, reinterpret_cast<const sockaddr*> (&self), size) != 0
                || getsockname (handle, reinterpret_cast<sockaddr*> (&self), &size) != 0)
                return false;
            // A datagram that waited in the queue comes out with a time before its read once
            // the system stamps arrivals. The socket stays open, so the stamps go on.
            for (int attempt = 0; attempt < 200; ++attempt)
            {
                const char probe = 0;
                sendto (handle, &probe, 1, 0, reinterpret_cast<const sockaddr*> (&self), size);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                const auto readFrom = wallClockMicroseconds();
                char byte = 0;
                iovec piece { &byte, 1 };
                alignas (cmsghdr) char control[CMSG_SPACE (sizeof (timeval))];
                msghdr message {};
                message.msg_iov = &piece;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof (control);
                if (recvmsg (handle, &message, MSG_DONTWAIT) < 0)
                    continue;
                for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
                {
                    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMP)
                        continue;
                    timeval arrived {};
                    std::memcpy (&arrived, CMSG_DATA (c), sizeof (arrived));
                    if (static_cast<std::int64_t> (arrived.tv_sec) * 1000000 + arrived.tv_usec < readFrom)
                        return true;
                }
            }
            return false;
        }();
        (void) on;
    }

    using Clock = std::chrono::steady_clock;

    /** Where a stream comes from, as datagrams carry their senders: an IPv4 peer of a
        dual-stack server as IPv4. */
    void readPeer (int handle, UDPSocket::BurstSlot& sender)
    {
        sockaddr_storage peer {};
        socklen_t length = sizeof (peer);
        if (getpeername (handle, reinterpret_cast<sockaddr*> (&peer), &length) != 0)
            return;
        const auto address = SocketAddress::fromSystem (reinterpret_cast<const sockaddr*> (&peer), length);
        sender.senderPort = address.getPort();
        if (! address.getIPv4 (sender.senderAddress) && address.isIPv6())
        {
            sender.senderIsIPv6 = true;
            std::memcpy (sender.senderAddress6, &reinterpret_cast<const sockaddr_in6*> (address.get())->sin6_addr, 16);
            sender.senderScope = address.getScope();
        }
    }

    template <typename Map>
    typename Map::mapped_type::element_type* find (const Map& map, PatchBay::Id id)
    {
        const auto found = map.find (id);
        return found != map.end() ? found->second.get() : nullptr;
    }
}

//==============================================================================
/** Something the forwarding thread waits on besides its wake-up: a listen port's socket or TCP
    server, one of a TCP server's clients, or a TCP send port's connection. */
struct PatchBay::Watch
{
    enum class Kind
    {
        datagrams,
        server,
        client,
        link
    };

    Kind kind;
    void* owner;
};

/** A TCP send port's connection, kept up by the forwarding thread: it connects as soon as the
    port is made TCP and, whenever the peer goes away or refuses, tries again after a wait that
    doubles while the peer stays away. */
struct PatchBay::Link
{
    explicit Link (Framing framing) : connection (framing) {}

    // Forwarding thread; the owning thread changes the address only through commands.
    Watch watch { Watch::Kind::link, this };
    TCPConnection connection;
    std::shared_ptr<const HostResolver::Answer> address;
    std::uint16_t port = 0;
    bool watched = false;
    bool watchingWrites = false;
    bool retrying = false;
    Clock::time_point retryAt;
    Clock::time_point connectedAt;
    int backOffMilliseconds = firstReconnectMilliseconds;

    // Read by the owning thread.
    std::atomic<bool> up { false };

    void setReason (const std::string& text)
    {
        const std::lock_guard<std::mutex> guard (reasonLock);
        reason = text;
    }

    std::string getReason() const
    {
        const std::lock_guard<std::mutex> guard (reasonLock);
        return reason;
    }

private:
    mutable std::mutex reasonLock;
    std::string reason;  // why the last connection failed or ended, in the system's words
};

/** One client of a TCP listen port; forwarding thread only. */
struct PatchBay::Client
{
    Client (Listen& owner, Framing framing) : listen (owner), connection (framing) {}

    Watch watch { Watch::Kind::client, this };
    Listen& listen;
    TCPConnection connection;
    UDPSocket::BurstSlot sender;  // the peer's address, as a datagram's sender
    std::uint64_t refusedSeen = 0;
};

//==============================================================================
struct PatchBay::Destination
{
    Wire wire;  // owning thread

    std::atomic<std::uint64_t> sent { 0 };
    std::atomic<std::uint64_t> failed { 0 };
    std::atomic<std::uint64_t> filtered { 0 };

    // Forwarding thread once wired; the owning thread changes them only through commands.
    UDPSocket socket;
    std::shared_ptr<const HostResolver::Answer> address;
    std::shared_ptr<const WireFilter> filter;  // null: everything goes as it came
    bool muted = false;
    Link* link = nullptr;  // the send port's TCP connection, which frames go on instead
    // Why the socket could not be set up for its destination (the system's error number), or 0;
    // written by the forwarding thread when a send fails.
    std::atomic<int> setupError { 0 };
};

struct PatchBay::Send
{
    SendPort info;  // owning thread
    std::shared_ptr<const HostResolver::Answer> address;
    std::unique_ptr<Link> link;  // while TCP; owned here, used by the forwarding thread
    // What the address makes of the port, found once it has resolved (asking for the machine's
    // interfaces is too slow to do for every look).
    mutable bool kindKnown = false;
    mutable SendKind kind = SendKind::unicast;
    bool multicastInterfaceMissing = false;  // the interface named for multicast is not here
};

struct PatchBay::Listen
{
    ListenPort info;  // owning thread
    std::unique_ptr<MonitorQueue> monitorQueue;
    bool monitoring = false;

    std::string bindErrorText;                   // owning thread: the last failed bind, in words
    std::unique_ptr<CaptureRecorder> recording;  // owning thread
    std::unique_ptr<CaptureReplayer> replayer;   // owning thread, for a replay source

    std::atomic<std::uint64_t> received { 0 };
    std::atomic<std::uint64_t> stale { 0 };
    std::atomic<int> clientCount { 0 };
    std::atomic<std::uint64_t> clientsDropped { 0 };
    std::atomic<std::uint64_t> framesRefused { 0 };

    // Forwarding thread. The owning thread changes them only through commands, and binds the
    // socket (or server) only while it is not watched, so the forwarding thread never reads it
    // meanwhile.
    std::unique_ptr<UDPSocket> socket;
    TCPListener server;
    Watch watch { Watch::Kind::datagrams, this };
    bool stream = false;  // a TCP server: clients' frames come in instead of datagrams
    Framing framing = defaultFraming;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<Destination*> destinations;
    MonitorQueue* monitor = nullptr;
    CaptureRecorder* recorder = nullptr;
    bool bound = false;          // the socket is bound and can be read
    bool watched = false;        // in the forwarding thread's wait set
    bool checkingStale = false;  // looking for datagrams that waited too long, until one is fresh

    // Light traffic is taken a datagram at a time: a burst call costs a second look at the queue
    // on every wake-up, which is most of what forwarding one datagram adds to a bare receive and
    // send. Every so often a burst call shows whether datagrams have started to queue up.
    static constexpr int burstProbeInterval = 8;
    static constexpr int loneBurstsBeforeSingles = 4;
    bool takingBursts = true;
    int singlesSinceBurst = 0;
    int loneBursts = 0;

    int datagramsToTake (int burstSize)
    {
        if (checkingStale || takingBursts || ++singlesSinceBurst >= burstProbeInterval)
        {
            singlesSinceBurst = 0;
            return burstSize;
        }
        return 1;
    }

    void noteTaken (int asked, int taken)
    {
        if (asked == 1 || taken <= 0)
            return;
        // Bursts while they find a queue; single datagrams once several in a row found just one.
        if (taken > 1)
        {
            takingBursts = true;
            loneBursts = 0;
        }
        else if (++loneBursts >= loneBurstsBeforeSingles)
        {
            takingBursts = false;
        }
    }
};

//==============================================================================
/** The forwarding thread: one wait in the kernel for every watched listen port and for commands
    from the owning thread. */
class PatchBay::Loop
{
public:
    explicit Loop (const std::atomic<bool>& counting_)
        : counting (counting_)
    {
        keepArrivalTimesOn();
        epollHandle = epoll_create1 (EPOLL_CLOEXEC);
        wakeHandle = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event wake {};
        wake.events = EPOLLIN;
        wake.data.ptr = nullptr;  // every other entry is a listen port
        if (epollHandle >= 0 && wakeHandle >= 0)
            epoll_ctl (epollHandle, EPOLL_CTL_ADD, wakeHandle, &wake);

        // Left uninitialised: only the pages that datagrams reach are ever touched.
        storage.reset (new char[static_cast<size_t> (burstSize) * static_cast<size_t> (maxDatagramSize)]);
        filteredStorage.reset (new char[static_cast<size_t> (burstSize) * static_cast<size_t> (maxDatagramSize)]);
        for (int i = 0; i < burstSize; ++i)
        {
            slots[i].data = storage.get() + static_cast<size_t> (i) * static_cast<size_t> (maxDatagramSize);
            slots[i].capacity = maxDatagramSize;
        }
        if (epollHandle >= 0 && wakeHandle >= 0)
            thread = std::thread ([this] { runLoop(); });
    }

    ~Loop()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        wake();
        if (thread.joinable())
            thread.join();
        if (wakeHandle >= 0)
            close (wakeHandle);
        if (epollHandle >= 0)
            close (epollHandle);
    }

    /** Runs command on the forwarding thread between two bursts and returns once it has run. */
    void run (std::function<void()> command)
    {
        if (! thread.joinable() || std::this_thread::get_id() == thread.get_id())
        {
            command();
            return;
        }
        std::unique_lock<std::mutex> guard (lock);
        commands.push_back (std::move (command));
        const auto ticket = ++submitted;
        guard.unlock();
        wake();
        guard.lock();
        done.wait (guard, [&] { return completed >= ticket; });
    }

    // Forwarding thread (inside commands).

    /** Watches a UDP port while it is bound and has somewhere to put what it reads; a TCP server
        whenever it is bound, so that clients are taken (and counted) as they come. */
    void updateWatch (Listen& listen)
    {
        const bool shouldWatch = listen.bound
                              && (listen.stream || ! listen.destinations.empty() || listen.monitor != nullptr
                                  || listen.recorder != nullptr);
        if (shouldWatch == listen.watched)
            return;
        const int handle = listen.stream ? listen.server.getHandle() : listen.socket->getHandle();
        if (shouldWatch)
        {
            listen.watch.kind = listen.stream ? Watch::Kind::server : Watch::Kind::datagrams;
            if (! addWatch (handle, listen.watch, EPOLLIN))
                return;
            if (listen.stream)
            {
                servers.push_back (&listen);
            }
            else
            {
                // What waited while nobody read the port may be old by now.
                listen.checkingStale = true;
                listen.socket->setReadingReceiveTimes (true);
            }
        }
        else
        {
            epoll_ctl (epollHandle, EPOLL_CTL_DEL, handle, nullptr);
            if (listen.stream)
            {
                dropClients (listen);
                servers.erase (std::remove (servers.begin(), servers.end(), &listen), servers.end());
            }
        }
        listen.watched = shouldWatch;
    }

    /** Starts keeping a TCP send port's connection up. */
    void addLink (Link& link)
    {
        links.push_back (&link);
        link.backOffMilliseconds = firstReconnectMilliseconds;
        connectLink (link);
    }

    void removeLink (Link& link)
    {
        closeLink (link);
        links.erase (std::remove (links.begin(), links.end(), &link), links.end());
    }

    /** Connects again at once, to a new address or port. */
    void restartLink (Link& link)
    {
        closeLink (link);
        link.backOffMilliseconds = firstReconnectMilliseconds;
        connectLink (link);
    }

private:
    static constexpr int burstSize = 32;
    static constexpr int maxEvents = 64;
    /** About this much is read from one TCP peer before the others get their turn. */
    static constexpr int streamReadBudget = 256 * 1024;
    /** A connection lost after being up this long starts its back-off again from the shortest wait. */
    static constexpr auto steadyConnection = std::chrono::seconds (5);

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write (wakeHandle, &one, sizeof (one));
    }

    bool addWatch (int handle, Watch& watch, std::uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.ptr = &watch;
        return handle >= 0 && epoll_ctl (epollHandle, EPOLL_CTL_ADD, handle, &event) == 0;
    }

    void changeWatch (int handle, Watch& watch, std::uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.ptr = &watch;
        epoll_ctl (epollHandle, EPOLL_CTL_MOD, handle, &event);
    }

    void runLoop()
    {
        // The system keeps 15 bytes of a thread's name.
        pthread_setname_np (pthread_self(), "VARDEN OSC Thre");
        epoll_event events[maxEvents];
        for (;;)
        {
            const int ready = epoll_wait (epollHandle, events, maxEvents, millisecondsToNextTimer());
            if (ready < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            bool woken = false;
            // Every port that has something gets one burst before any change is made, so a
            // command never removes a port that a later event of this round still names. A TCP
            // client is dropped only while its own event is handled, or between rounds.
            for (int i = 0; i < ready; ++i)
            {
                auto* watch = static_cast<Watch*> (events[i].data.ptr);
                if (watch == nullptr)
                {
                    woken = true;
                    continue;
                }
                switch (watch->kind)
                {
                    case Watch::Kind::datagrams: forward (*static_cast<Listen*> (watch->owner)); break;
                    case Watch::Kind::server:    acceptClients (*static_cast<Listen*> (watch->owner)); break;
                    case Watch::Kind::client:    readClient (*static_cast<Client*> (watch->owner)); break;
                    case Watch::Kind::link:      serviceLink (*static_cast<Link*> (watch->owner), events[i].events); break;
                }
            }
            if (woken && ! runCommands())
                return;
            if (nextTimer != Clock::time_point::max())
                runTimers();
        }
    }

    /** Runs what the owning thread asked for; false once the loop is to stop. */
    bool runCommands()
    {
        std::uint64_t signals = 0;
        [[maybe_unused]] const auto read = ::read (wakeHandle, &signals, sizeof (signals));
        std::vector<std::function<void()>> taken;
        bool stop;
        {
            const std::lock_guard<std::mutex> guard (lock);
            taken.swap (commands);
            stop = stopping;
        }
        for (auto& command : taken)
            command();
        if (! taken.empty())
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                completed += taken.size();
            }
            done.notify_all();
        }
        return ! stop;
    }

    // Timers: a TCP send port's next attempt, and the bound on a client's unfinished frame. The
    // earliest is kept; runTimers looks at them all once it has passed, and finds the next.

    void noteTimer (Clock::time_point when)
    {
        nextTimer = std::min (nextTimer, when);
    }

    int millisecondsToNextTimer() const
    {
        if (nextTimer == Clock::time_point::max())
            return -1;  // nothing to wake for: an idle bay costs nothing
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (nextTimer - Clock::now()).count();
        return static_cast<int> (std::clamp<std::int64_t> (left + 1, 0, 60000));
    }

    void runTimers()
    {
        const auto now = Clock::now();
        if (now < nextTimer)
            return;
        nextTimer = Clock::time_point::max();
        for (auto* link : links)
        {
            if (! link->retrying)
                continue;
            if (link->retryAt <= now)
                connectLink (*link);
            else
                noteTimer (link->retryAt);
        }
        for (auto* listen : servers)
        {
            auto& clients = listen->clients;
            for (std::size_t i = 0; i < clients.size();)
            {
                Clock::time_point since;
                if (clients[i]->connection.isMidFrame (since))
                {
                    const auto limit = since + std::chrono::milliseconds (unfinishedFrameMilliseconds);
                    if (limit <= now)
                    {
                        dropClient (*clients[i], true);
                        continue;
                    }
                    noteTimer (limit);
                }
                ++i;
            }
        }
    }

    // TCP servers ----------------------------------------------------------------------------

    void acceptClients (Listen& listen)
    {
        for (;;)
        {
            const int handle = listen.server.accept();
            if (handle < 0)
                return;
            if (static_cast<int> (listen.clients.size()) >= maxClients)
            {
                // Turned away at once, so the peer learns it rather than waiting.
                ::close (handle);
                listen.clientsDropped.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
            auto client = std::make_unique<Client> (listen, listen.framing);
            client->connection.adopt (handle);
            readPeer (handle, client->sender);
            if (! addWatch (handle, client->watch, EPOLLIN))
                continue;
            listen.clients.push_back (std::move (client));
            listen.clientCount.store (static_cast<int> (listen.clients.size()), std::memory_order_relaxed);
        }
    }

    /** Takes the frames a client has sent, in bursts like datagrams, so every wire, filter,
        monitor and recording treats them alike. */
    void readClient (Client& client)
    {
        auto& listen = client.listen;
        int count = 0;
        // Frames refused so far are counted before the frames after them go on.
        const auto countRefused = [&]
        {
            const auto refused = client.connection.getFramesTooLarge();
            if (refused != client.refusedSeen)
            {
                listen.framesRefused.fetch_add (refused - client.refusedSeen, std::memory_order_relaxed);
                client.refusedSeen = refused;
            }
        };
        const bool open = client.connection.readAvailable ([&] (const char* data, int length)
        {
            auto& slot = slots[count];
            std::memcpy (slot.data, data, static_cast<size_t> (length));
            slot.length = length;
            slot.senderAddress = client.sender.senderAddress;
            slot.senderPort = client.sender.senderPort;
            slot.senderIsIPv6 = client.sender.senderIsIPv6;
            std::memcpy (slot.senderAddress6, client.sender.senderAddress6, sizeof (slot.senderAddress6));
            slot.senderScope = client.sender.senderScope;
            slot.receivedMicroseconds = 0;
            if (++count == burstSize)
            {
                countRefused();
                deliver (listen, slots, count);
                count = 0;
            }
        }, streamReadBudget);
        countRefused();
        if (count > 0)
            deliver (listen, slots, count);
        if (! open)
        {
            dropClient (client, client.connection.hasBrokenStream());
            return;
        }
        Clock::time_point since;
        if (client.connection.isMidFrame (since))
            noteTimer (since + std::chrono::milliseconds (unfinishedFrameMilliseconds));
    }

    /** Lets the client go; counted when the bay sent it away rather than the peer leaving. */
    void dropClient (Client& client, bool sentAway)
    {
        auto& listen = client.listen;
        if (client.connection.getHandle() >= 0)
            epoll_ctl (epollHandle, EPOLL_CTL_DEL, client.connection.getHandle(), nullptr);
        if (sentAway)
            listen.clientsDropped.fetch_add (1, std::memory_order_relaxed);
        auto& clients = listen.clients;
        clients.erase (std::remove_if (clients.begin(), clients.end(),
                                       [&] (const std::unique_ptr<Client>& c) { return c.get() == &client; }),
                       clients.end());
        listen.clientCount.store (static_cast<int> (clients.size()), std::memory_order_relaxed);
    }

    void dropClients (Listen& listen)
    {
        for (auto& client : listen.clients)
            if (client->connection.getHandle() >= 0)
                epoll_ctl (epollHandle, EPOLL_CTL_DEL, client->connection.getHandle(), nullptr);
        listen.clients.clear();
        listen.clientCount.store (0, std::memory_order_relaxed);
    }

    // TCP send ports ---------------------------------------------------------------------------

    void connectLink (Link& link)
    {
        link.retrying = false;
        SocketAddress address;
        if (link.port == 0 || ! link.address->get (address) || address.isMulticast())
        {
            // Nothing to connect to yet (a name still being looked up) or at all: the box says
            // why, and the next attempt follows the usual wait.
            retryLater (link);
            return;
        }
        const auto target = address.withPort (link.port);
        if (! link.connection.startConnect (target.get(), target.getSize()))
        {
            link.setReason (link.connection.getLastError());
            retryLater (link);
            return;
        }
        const bool connected = link.connection.getState() == TCPConnection::State::connected;
        if (! addWatch (link.connection.getHandle(), link.watch, connected ? EPOLLIN : EPOLLIN | EPOLLOUT))
        {
            link.connection.close();
            retryLater (link);
            return;
        }
        link.watched = true;
        link.watchingWrites = ! connected;
        if (connected)
            linkUp (link);
    }

    void linkUp (Link& link)
    {
        link.connectedAt = Clock::now();
        link.setReason ({});
        link.up.store (true, std::memory_order_release);
    }

    void serviceLink (Link& link, std::uint32_t events)
    {
        if (! link.watched)
            return;  // lost earlier in this round
        auto& connection = link.connection;
        if (connection.getState() == TCPConnection::State::connecting)
        {
            if (! connection.finishConnect())
            {
                lost (link);
                return;
            }
            linkUp (link);
        }
        // What the peer sends back is read only to learn when it goes.
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0
            && ! connection.readAvailable ([] (const char*, int) {}, streamReadBudget))
        {
            lost (link);
            return;
        }
        if (! connection.flush())
        {
            lost (link);
            return;
        }
        updateLinkWrites (link);
    }

    void updateLinkWrites (Link& link)
    {
        const bool wanted = link.connection.wantsWrite();
        if (wanted == link.watchingWrites)
            return;
        changeWatch (link.connection.getHandle(), link.watch, wanted ? EPOLLIN | EPOLLOUT : EPOLLIN);
        link.watchingWrites = wanted;
    }

    void closeLink (Link& link)
    {
        // A connection that closed itself on a failure has already left the wait set with its
        // descriptor.
        if (link.watched && link.connection.getHandle() >= 0)
            epoll_ctl (epollHandle, EPOLL_CTL_DEL, link.connection.getHandle(), nullptr);
        link.watched = false;
        link.watchingWrites = false;
        link.retrying = false;
        link.connection.close();
        link.up.store (false, std::memory_order_release);
    }

    /** The peer went away, refused, or the connection failed: try again after the wait. */
    void lost (Link& link)
    {
        const auto reason = link.connection.getLastError();
        const bool wasSteady = link.up.load (std::memory_order_relaxed) && Clock::now() - link.connectedAt >= steadyConnection;
        closeLink (link);
        link.setReason (reason.empty() ? std::string ("the connection was lost") : reason);
        if (wasSteady)
            link.backOffMilliseconds = firstReconnectMilliseconds;
        retryLater (link);
    }

    void retryLater (Link& link)
    {
        link.retrying = true;
        link.retryAt = Clock::now() + std::chrono::milliseconds (link.backOffMilliseconds);
        link.backOffMilliseconds = std::min (link.backOffMilliseconds * 2, maxReconnectMilliseconds);
        noteTimer (link.retryAt);
    }

    /** Frames each packet onto the link's connection, sent with one call. Returns how many went. */
    int sendOnLink (Link& link, const UDPSocket::BurstSlot* burst, int count)
    {
        auto& connection = link.connection;
        if (connection.getState() != TCPConnection::State::connected)
            return 0;
        const bool slip = connection.getFraming() == Framing::slip;
        int queued = 0;
        for (int i = 0; i < count; ++i)
            // SLIP has no way to carry an empty packet.
            if (! (slip && burst[i].length == 0) && connection.enqueue (burst[i].data, burst[i].length))
                ++queued;
        if (! connection.flush())
        {
            lost (link);
            return 0;
        }
        updateLinkWrites (link);
        return queued;
    }

    // UDP ports ------------------------------------------------------------------------------

    void forward (Listen& listen)
    {
        const int asked = listen.datagramsToTake (burstSize);
        const int count = listen.socket->receiveBurst (slots, asked, false);
        listen.noteTaken (asked, count);
        if (count <= 0)
            return;

        // The queue is read oldest first, so what waited too long comes first.
        int first = 0;
        if (listen.checkingStale)
        {
            const auto now = wallClockMicroseconds();
            while (first < count && slots[first].receivedMicroseconds != 0
                   && now - slots[first].receivedMicroseconds > staleMicroseconds)
                ++first;
            if (first < count || count < asked)
            {
                listen.checkingStale = false;
                // A recording keeps the times at which datagrams arrived.
                listen.socket->setReadingReceiveTimes (listen.recorder != nullptr);
            }
            if (first > 0 && counting.load (std::memory_order_relaxed))
                listen.stale.fetch_add (static_cast<std::uint64_t> (first), std::memory_order_relaxed);
        }
        if (first < count)
            deliver (listen, slots + first, count - first);
    }

    /** Hands packets taken from a listen port (datagrams, or a TCP client's frames) to its
        monitor, every wire and its recording. */
    void deliver (Listen& listen, const UDPSocket::BurstSlot* burst, int fresh)
    {
        const bool counted = counting.load (std::memory_order_relaxed);
        if (auto* monitor = listen.monitor)
        {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds> (
                                 std::chrono::system_clock::now().time_since_epoch()).count();
            for (int i = 0; i < fresh; ++i)
            {
                MonitorQueue::Arrival arrival { now, burst[i].senderAddress, burst[i].senderPort, burst[i].length };
                if (burst[i].senderIsIPv6)
                {
                    arrival.senderIsIPv6 = true;
                    std::memcpy (arrival.senderAddress6, burst[i].senderAddress6, sizeof (arrival.senderAddress6));
                    arrival.senderScope = burst[i].senderScope;
                }
                monitor->push (arrival, burst[i].data);
            }
        }
        // Counted once the monitor has them, so a reader that sees the count finds them queued.
        if (counted)
            listen.received.fetch_add (static_cast<std::uint64_t> (fresh), std::memory_order_release);

        for (auto* destination : listen.destinations)
        {
            if (destination->muted)
                continue;
            const UDPSocket::BurstSlot* passing = burst;
            int passed = fresh;
            if (destination->filter != nullptr)
            {
                passing = filteredSlots;
                passed = applyFilter (*destination->filter, burst, fresh);
                if (counted && passed < fresh)
                    destination->filtered.fetch_add (static_cast<std::uint64_t> (fresh - passed), std::memory_order_relaxed);
                if (passed == 0)
                    continue;
            }
            UDPSocket::BurstResult result;
            SocketAddress address;
            if (destination->link != nullptr)
            {
                result.sent = sendOnLink (*destination->link, passing, passed);
                result.failed = passed - result.sent;
            }
            else if (destination->address->get (address))
            {
                result = destination->socket.sendBurst (passing, passed, address);
                if (result.failed > 0)
                    destination->setupError.store (destination->socket.getSendSetupError(), std::memory_order_relaxed);
            }
            else
            {
                // Not resolved (yet): nothing goes there.
                result.failed = passed;
            }
            if (counted)
            {
                destination->sent.fetch_add (static_cast<std::uint64_t> (result.sent), std::memory_order_relaxed);
                if (result.failed > 0)
                    destination->failed.fetch_add (static_cast<std::uint64_t> (result.failed), std::memory_order_relaxed);
            }
        }
        // After the sends, so that recording adds nothing to the way through.
        if (auto* recorder = listen.recorder)
            recorder->add (burst, fresh, wallClockMicroseconds());
    }

    /** Puts what passes filter into filteredSlots, in order: the datagram itself when it passes
        unchanged, else what the filter wrote in its slot of filteredStorage. Returns how many. */
    int applyFilter (const WireFilter& filter, const UDPSocket::BurstSlot* burst, int count)
    {
        int passed = 0;
        for (int i = 0; i < count; ++i)
        {
            auto& slot = filteredSlots[passed];
            char* const room = filteredStorage.get() + static_cast<size_t> (i) * static_cast<size_t> (maxDatagramSize);
            int length = 0;
            switch (filter.apply (burst[i].data, burst[i].length, room, maxDatagramSize, length))
            {
                case WireFilter::Outcome::unchanged:
                    slot = burst[i];
                    break;
                case WireFilter::Outcome::changed:
                    slot = burst[i];
                    slot.data = room;
                    slot.capacity = maxDatagramSize;
                    slot.length = length;
                    break;
                case WireFilter::Outcome::held:
                    continue;
            }
            ++passed;
        }
        return passed;
    }

    const std::atomic<bool>& counting;
    int epollHandle = -1;
    int wakeHandle = -1;

    std::mutex lock;  // guards commands, submitted, completed and stopping
    std::condition_variable done;
    std::vector<std::function<void()>> commands;
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    bool stopping = false;

    // The burst's buffers: room for burstSize whole datagrams, made once. Forwarding thread only.
    std::unique_ptr<char[]> storage;
    UDPSocket::BurstSlot slots[burstSize];
    // Where filters write what they change, one datagram's room per slot of the burst.
    std::unique_ptr<char[]> filteredStorage;
    UDPSocket::BurstSlot filteredSlots[burstSize];

    // TCP, forwarding thread only: every send port's connection and every TCP server, for the
    // timers, and the earliest timer due.
    std::vector<Link*> links;
    std::vector<Listen*> servers;
    Clock::time_point nextTimer = Clock::time_point::max();

    std::thread thread;  // last: it starts once everything above is ready
};

//==============================================================================
PatchBay::PatchBay (std::shared_ptr<HostResolver> resolver_)
    : resolver (resolver_ != nullptr ? std::move (resolver_) : HostResolver::getShared()),
      loop (std::make_unique<Loop> (counting))
{
}

PatchBay::~PatchBay()
{
    // The thread stops first; then nothing reads or sends on the sockets that go with the ports.
    loop.reset();
}

void PatchBay::allowManyPorts()
{
    rlimit limit {};
    if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit (RLIMIT_NOFILE, &limit);
    }
}

PatchBay::Listen* PatchBay::findListen (Id id) const { return find (listens, id); }
PatchBay::Send* PatchBay::findSend (Id id) const { return find (sends, id); }
PatchBay::Destination* PatchBay::findDestination (Id id) const { return find (destinations, id); }

//==============================================================================
std::unique_ptr<UDPSocket> PatchBay::makeListenSocket()
{
    // A relay delivers what it received: whole datagrams, with room for a burst while the
    // thread is busy sending.
    auto socket = std::make_unique<UDPSocket>();
    socket->setReceiveLimit (maxDatagramSize);
    socket->setReceiveQueueBytes (listenQueueBytes);
    socket->setKeepingReceiveTimes (true);
    // IPv6 senders as well as IPv4 ones, where the system allows both on one socket.
    socket->setDualStack (true);
    return socket;
}

void PatchBay::bindListen (Listen& listen)
{
    if (listen.info.transport == Transport::tcp)
    {
        listen.info.listening = listen.server.listen (listen.info.port, false);
        listen.info.error = listen.info.listening ? 0 : listen.server.getBindError();
        listen.info.boundPort = listen.info.listening ? listen.server.getBoundPort() : 0;
        return;
    }
    listen.socket->setPort (listen.info.port);
    listen.socket->setMulticastGroup (listen.info.group.toStdString(), listen.info.interfaceName.toStdString());
    listen.info.listening = listen.socket->bindSocket (false);
    listen.info.error = listen.info.listening ? 0 : listen.socket->getBindError();
    listen.bindErrorText = listen.info.listening ? std::string() : listen.socket->getBindErrorText();
    listen.info.boundPort = listen.info.listening ? listen.socket->getBoundPort() : 0;
}

std::vector<PatchBay::Destination*> PatchBay::wiredTo (const Send& send) const
{
    std::vector<Destination*> wired;
    for (const auto wireId : send.info.wires)
        wired.push_back (findDestination (wireId));
    return wired;
}

PatchBay::Id PatchBay::addListenPort (const juce::String& name, std::uint16_t port, Transport transport, Framing framing)
{
    if (port != 0 && findListenPort (port, transport) != noId)
        return noId;

    auto listen = std::make_unique<Listen>();
    listen->info.id = makeId();
    listen->info.name = name;
    listen->info.port = port;
    listen->info.transport = transport;
    listen->info.framing = framing;
    listen->socket = makeListenSocket();
    bindListen (*listen);
    listen->stream = transport == Transport::tcp;
    listen->framing = framing;
    listen->bound = listen->info.listening;
    if (listen->stream)
    {
        // A server is watched from the start, to take its clients.
        auto* added = listen.get();
        loop->run ([this, added] { loop->updateWatch (*added); });
    }

    const auto id = listen->info.id;
    listens.emplace (id, std::move (listen));
    listenOrder.push_back (id);
    return id;
}

bool PatchBay::removeListenPort (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr)
        return false;
    loop->run ([this, listen]
    {
        listen->destinations.clear();
        listen->monitor = nullptr;
        listen->recorder = nullptr;
        listen->bound = false;
        loop->updateWatch (*listen);
    });
    for (const auto wireId : listen->info.wires)
    {
        if (auto* destination = findDestination (wireId))
            if (auto* send = findSend (destination->wire.send))
                send->info.wires.erase (std::remove (send->info.wires.begin(), send->info.wires.end(), wireId), send->info.wires.end());
        destinations.erase (wireId);
    }
    listenOrder.erase (std::remove (listenOrder.begin(), listenOrder.end(), id), listenOrder.end());
    listens.erase (id);
    return true;
}

void PatchBay::renameListenPort (Id id, const juce::String& name)
{
    if (auto* listen = findListen (id))
        listen->info.name = name;
}

bool PatchBay::setListenPort (Id id, std::uint16_t port)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->info.replay)
        return false;
    if (listen->info.listening && listen->info.port == port)
        return true;

    // The forwarding thread lets go of the socket first: a wait still under way on it would keep
    // the old port bound, and binding the same number again would fail.
    loop->run ([this, listen]
    {
        listen->bound = false;
        loop->updateWatch (*listen);
    });
    listen->info.port = port;
    bindListen (*listen);
    const bool bound = listen->info.listening;
    if (listen->recording != nullptr && bound)
        listen->recording->setListenPort (listen->info.boundPort);
    loop->run ([this, listen, bound]
    {
        listen->bound = bound;
        loop->updateWatch (*listen);
    });
    return bound;
}

const PatchBay::ListenPort* PatchBay::getListenPort (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? &listen->info : nullptr;
}

PatchBay::Id PatchBay::findListenPort (std::uint16_t port, Transport transport) const
{
    for (const auto id : listenOrder)
        if (const auto& info = findListen (id)->info; info.port == port && info.transport == transport && ! info.replay)
            return id;
    return noId;
}

juce::String PatchBay::describeListenError (Id id) const
{
    const auto* listen = findListen (id);
    if (listen == nullptr || listen->info.listening)
        return {};
    if (listen->info.group.isNotEmpty() && listen->bindErrorText.size() > 0)
        return "Port " + juce::String (listen->info.port) + " cannot be listened on: " + juce::String (listen->bindErrorText) + ".";
    return juce::String (listen->info.transport == Transport::tcp ? "TCP port " : "Port ") + juce::String (listen->info.port)
         + " cannot be listened on: "
         + juce::String (std::strerror (listen->info.error)) + ".";
}

//==============================================================================
PatchBay::Id PatchBay::addSendPort (const juce::String& name, const juce::String& addressText, std::uint16_t port)
{
    const auto address = addressText.trim();
    auto send = std::make_unique<Send>();
    send->info.id = makeId();
    send->info.name = name;
    send->info.address = address;
    send->info.port = port;
    send->address = resolver->resolve (address.toStdString());
    const auto id = send->info.id;
    sends.emplace (id, std::move (send));
    sendOrder.push_back (id);
    return id;
}

bool PatchBay::removeSendPort (Id id)
{
    auto* send = findSend (id);
    if (send == nullptr)
        return false;
    const auto wires = send->info.wires;
    for (const auto wireId : wires)
        removeWire (wireId);
    if (auto* link = send->link.get())
        loop->run ([this, link] { loop->removeLink (*link); });
    sendOrder.erase (std::remove (sendOrder.begin(), sendOrder.end(), id), sendOrder.end());
    sends.erase (id);
    return true;
}

void PatchBay::renameSendPort (Id id, const juce::String& name)
{
    if (auto* send = findSend (id))
        send->info.name = name;
}

void PatchBay::setSendAddress (Id id, const juce::String& addressText)
{
    const auto address = addressText.trim();
    auto* send = findSend (id);
    if (send == nullptr || send->info.address == address)
        return;
    send->info.address = address;
    // Returns at once: a name is looked up on the resolver's threads.
    send->address = resolver->resolve (address.toStdString());
    send->kindKnown = false;
    const auto text = address.toStdString();
    loop->run ([this, wired = wiredTo (*send), text, answer = send->address, link = send->link.get()]
    {
        for (auto* destination : wired)
        {
            destination->socket.setAddress (text);
            destination->address = answer;
        }
        if (link != nullptr)
        {
            link->address = answer;
            loop->restartLink (*link);
        }
    });
}

void PatchBay::setSendPort (Id id, std::uint16_t port)
{
    auto* send = findSend (id);
    if (send == nullptr || send->info.port == port)
        return;
    send->info.port = port;
    loop->run ([this, wired = wiredTo (*send), port, link = send->link.get()]
    {
        for (auto* destination : wired)
            destination->socket.setPort (port);
        if (link != nullptr)
        {
            link->port = port;
            loop->restartLink (*link);
        }
    });
}

const PatchBay::SendPort* PatchBay::getSendPort (Id id) const
{
    const auto* send = findSend (id);
    return send != nullptr ? &send->info : nullptr;
}

juce::String PatchBay::describeSendError (Id id) const
{
    const auto* send = findSend (id);
    if (send == nullptr)
        return {};
    const auto quoted = "\"" + send->info.address + "\"";
    if (send->info.address.isEmpty())
        return "There is no address to send to.";
    if (send->info.port == 0)
        return "Port 0 reaches nobody.";
    if (send->address->hasFailed())
        return quoted + " cannot be resolved to an address.";
    if (send->link != nullptr && getSendKind (id) != SendKind::unicast)
        return quoted + " is a " + (getSendKind (id) == SendKind::multicast ? "multicast" : "broadcast")
             + " address: TCP connects to one peer, so send there over UDP.";
    if (send->multicastInterfaceMissing && getSendKind (id) == SendKind::multicast)
        return "There is no interface \"" + send->info.interfaceName + "\" to send multicast by.";
    for (const auto wireId : send->info.wires)
        if (const auto* destination = findDestination (wireId))
            if (const int error = destination->setupError.load (std::memory_order_relaxed); error != 0)
                return quoted + " cannot be sent to: " + juce::String (std::strerror (error)) + ".";
    if (send->link != nullptr && ! send->link->up.load (std::memory_order_acquire))
    {
        const auto reason = send->link->getReason();
        return reason.empty() ? juce::String ("connecting") : "connecting: " + juce::String (reason);
    }
    return {};
}

bool PatchBay::isResolved (Id id) const
{
    const auto* send = findSend (id);
    SocketAddress address;
    return send != nullptr && send->address->get (address);
}

//==============================================================================
PatchBay::Id PatchBay::addWire (Id listenId, Id sendId)
{
    auto* listen = findListen (listenId);
    auto* send = findSend (sendId);
    if (listen == nullptr || send == nullptr)
        return noId;

    auto destination = std::make_unique<Destination>();
    if (destination->socket.getHandle() < 0)
    {
        lastError = errno;
        return noId;
    }
    destination->wire.id = makeId();
    destination->wire.listen = listenId;
    destination->wire.send = sendId;
    destination->socket.setAddress (send->info.address.toStdString());
    destination->socket.setPort (send->info.port);
    // So that datagrams nobody takes at the destination count as failed sends.
    destination->socket.reportRefusals();
    destination->socket.setMulticastSending (send->info.ttl, send->info.interfaceName.toStdString());
    destination->address = send->address;

    auto* added = destination.get();
    const auto id = added->wire.id;
    destinations.emplace (id, std::move (destination));
    listen->info.wires.push_back (id);
    send->info.wires.push_back (id);
    loop->run ([this, listen, added, link = send->link.get()]
    {
        added->link = link;
        listen->destinations.push_back (added);
        loop->updateWatch (*listen);
    });
    return id;
}

bool PatchBay::removeWire (Id id)
{
    auto* destination = findDestination (id);
    if (destination == nullptr)
        return false;
    auto* listen = findListen (destination->wire.listen);
    auto* send = findSend (destination->wire.send);
    loop->run ([this, listen, destination]
    {
        auto& list = listen->destinations;
        list.erase (std::remove (list.begin(), list.end(), destination), list.end());
        loop->updateWatch (*listen);
    });
    listen->info.wires.erase (std::remove (listen->info.wires.begin(), listen->info.wires.end(), id), listen->info.wires.end());
    send->info.wires.erase (std::remove (send->info.wires.begin(), send->info.wires.end(), id), send->info.wires.end());
    destinations.erase (id);
    return true;
}

const PatchBay::Wire* PatchBay::getWire (Id id) const
{
    const auto* destination = findDestination (id);
    return destination != nullptr ? &destination->wire : nullptr;
}

juce::String PatchBay::setWireRoute (Id id, const WireFilter::Route& route)
{
    auto* destination = findDestination (id);
    if (destination == nullptr)
        return {};
    juce::String error;
    std::shared_ptr<const WireFilter> filter = WireFilter::compile (route, error);
    if (error.isNotEmpty())
        return error;
    destination->wire.route = route;
    // The old filter goes with the command, so it is freed here rather than on the forwarding thread.
    loop->run ([destination, &filter] { std::swap (destination->filter, filter); });
    return {};
}

void PatchBay::setWireMuted (Id id, bool muted)
{
    auto* destination = findDestination (id);
    if (destination == nullptr || destination->wire.muted == muted)
        return;
    destination->wire.muted = muted;
    loop->run ([destination, muted] { destination->muted = muted; });
}

//==============================================================================
std::uint64_t PatchBay::getReceived (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->received.load (std::memory_order_acquire) : 0;
}

std::uint64_t PatchBay::getStale (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->stale.load (std::memory_order_relaxed) : 0;
}

PatchBay::Traffic PatchBay::getWireTraffic (Id id) const
{
    const auto* destination = findDestination (id);
    if (destination == nullptr)
        return {};
    return { destination->sent.load (std::memory_order_relaxed), destination->failed.load (std::memory_order_relaxed),
             destination->filtered.load (std::memory_order_relaxed) };
}

PatchBay::Traffic PatchBay::getSendTraffic (Id id) const
{
    Traffic total;
    if (const auto* send = findSend (id))
        for (const auto wireId : send->info.wires)
        {
            const auto traffic = getWireTraffic (wireId);
            total.sent += traffic.sent;
            total.failed += traffic.failed;
            total.filtered += traffic.filtered;
        }
    return total;
}

//==============================================================================
MonitorQueue* PatchBay::startMonitoring (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr)
        return nullptr;
    if (listen->monitorQueue == nullptr)
        listen->monitorQueue = std::make_unique<MonitorQueue> (monitorQueueBytes);
    if (! listen->monitoring)
    {
        // Nothing is pushed while the monitor is off, so this side may empty what an earlier
        // monitor left behind.
        MonitorQueue::Arrival arrival;
        std::vector<char> old;
        while (listen->monitorQueue->pop (arrival, old)) {}
        listen->monitoring = true;
        loop->run ([this, listen, queue = listen->monitorQueue.get()]
        {
            listen->monitor = queue;
            loop->updateWatch (*listen);
        });
    }
    return listen->monitorQueue.get();
}

void PatchBay::stopMonitoring (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr || ! listen->monitoring)
        return;
    listen->monitoring = false;
    loop->run ([this, listen]
    {
        listen->monitor = nullptr;
        loop->updateWatch (*listen);
    });
}

bool PatchBay::isMonitoring (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr && listen->monitoring;
}

//==============================================================================
bool PatchBay::startRecording (Id id, const juce::File& file, juce::String& error)
{
    auto* listen = findListen (id);
    if (listen == nullptr)
    {
        error = "There is no such listen port to record.";
        return false;
    }
    stopRecording (id);
    auto recording = CaptureRecorder::open (file, listen->info.boundPort, error);
    if (recording == nullptr)
        return false;
    listen->recording = std::move (recording);
    loop->run ([this, listen, recorder = listen->recording.get()]
    {
        listen->recorder = recorder;
        listen->socket->setReadingReceiveTimes (true);
        loop->updateWatch (*listen);
    });
    return true;
}

void PatchBay::stopRecording (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->recording == nullptr)
        return;
    loop->run ([this, listen]
    {
        listen->recorder = nullptr;
        listen->socket->setReadingReceiveTimes (listen->checkingStale);
        loop->updateWatch (*listen);
    });
    // Nothing more is handed over: what is queued is written, and the file closed.
    listen->recording.reset();
}

const CaptureRecorder* PatchBay::getRecording (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->recording.get() : nullptr;
}

//==============================================================================
PatchBay::Id PatchBay::addReplaySource (const juce::String& name, const CaptureReplayer::Settings& settings,
                                        juce::String& error, juce::String& warning)
{
    auto replayer = CaptureReplayer::open (settings, error, warning);
    if (replayer == nullptr)
        return noId;

    auto listen = std::make_unique<Listen>();
    listen->info.id = makeId();
    listen->info.name = name;
    listen->info.replay = true;
    listen->socket = makeListenSocket();
    // Any free port, on the loopback interface only: the replay thread is its one sender.
    listen->socket->setPort (0);
    listen->info.listening = listen->socket->bindSocket (true);
    if (! listen->info.listening)
    {
        error = "The replay cannot be given a port: " + juce::String (std::strerror (listen->socket->getBindError())) + ".";
        return noId;
    }
    listen->info.boundPort = listen->socket->getBoundPort();
    listen->bound = true;
    listen->replayer = std::move (replayer);

    const auto id = listen->info.id;
    listens.emplace (id, std::move (listen));
    listenOrder.push_back (id);
    return id;
}

const CaptureReplayer* PatchBay::getReplay (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->replayer.get() : nullptr;
}

bool PatchBay::startReplay (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->replayer == nullptr)
        return false;
    juce::String error;
    return listen->replayer->start ("127.0.0.1", listen->info.boundPort, error);
}

//==============================================================================
bool PatchBay::setListenTransport (Id id, Transport transport, Framing framing)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->info.replay)
        return false;
    if (listen->info.transport == transport && (transport == Transport::udp || listen->info.framing == framing))
    {
        listen->info.framing = framing;
        return listen->info.listening;
    }

    // As when the port moves: the forwarding thread lets go first (of every client, too).
    loop->run ([this, listen]
    {
        listen->bound = false;
        loop->updateWatch (*listen);
    });
    if (listen->info.transport == Transport::tcp)
        listen->server.close();
    else
        listen->socket = makeListenSocket();  // the UDP port is let go
    listen->info.transport = transport;
    listen->info.framing = framing;
    bindListen (*listen);
    const bool bound = listen->info.listening;
    if (listen->recording != nullptr && bound)
        listen->recording->setListenPort (listen->info.boundPort);
    loop->run ([this, listen, bound, stream = transport == Transport::tcp, framing]
    {
        listen->stream = stream;
        listen->framing = framing;
        listen->bound = bound;
        loop->updateWatch (*listen);
    });
    return bound;
}

juce::String PatchBay::setListenGroup (Id id, const juce::String& groupText, const juce::String& interfaceText)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->info.replay)
        return "There is no such listen port.";
    const auto group = groupText.trim();
    const auto interfaceName = interfaceText.trim();
    if (group == listen->info.group && interfaceName == listen->info.interfaceName)
        return {};
    if (group.isNotEmpty())
    {
        if (listen->info.transport == Transport::tcp)
            return "A TCP port cannot join a multicast group: make it a UDP port first.";
        SocketAddress address;
        if (! SocketAddress::parse (group.toStdString(), address) || ! address.isMulticast())
            return "\"" + group + "\" is not a multicast group (224.0.0.0 to 239.255.255.255, or an IPv6 address from ff00::).";
    }

    // Joined at the bind: the port is bound again, as when it moves.
    const auto rebind = [this, listen]
    {
        loop->run ([this, listen]
        {
            listen->bound = false;
            loop->updateWatch (*listen);
        });
        listen->socket = makeListenSocket();
        bindListen (*listen);
        loop->run ([this, listen, bound = listen->info.listening]
        {
            listen->bound = bound;
            loop->updateWatch (*listen);
        });
    };
    const auto oldGroup = listen->info.group;
    const auto oldInterface = listen->info.interfaceName;
    listen->info.group = group;
    listen->info.interfaceName = interfaceName;
    rebind();
    if (listen->info.listening || listen->info.transport == Transport::tcp)
        return {};
    const auto refusal = juce::String (listen->bindErrorText.empty() ? std::strerror (listen->info.error) : listen->bindErrorText.c_str());
    listen->info.group = oldGroup;
    listen->info.interfaceName = oldInterface;
    rebind();
    return refusal;
}

int PatchBay::getClientCount (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->clientCount.load (std::memory_order_relaxed) : 0;
}

std::uint64_t PatchBay::getClientsDropped (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->clientsDropped.load (std::memory_order_relaxed) : 0;
}

std::uint64_t PatchBay::getFramesRefused (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->framesRefused.load (std::memory_order_relaxed) : 0;
}

void PatchBay::setSendTransport (Id id, Transport transport, Framing framing)
{
    auto* send = findSend (id);
    if (send == nullptr)
        return;
    if (send->info.transport == transport && (transport == Transport::udp || send->info.framing == framing))
    {
        send->info.framing = framing;
        return;
    }
    send->info.transport = transport;
    send->info.framing = framing;
    // A new connection for a new framing: the old one's queue was framed the old way.
    std::unique_ptr<Link> old = std::move (send->link);
    if (transport == Transport::tcp)
    {
        send->link = std::make_unique<Link> (framing);
        send->link->address = send->address;
        send->link->port = send->info.port;
    }
    loop->run ([this, wired = wiredTo (*send), old = old.get(), fresh = send->link.get()]
    {
        for (auto* destination : wired)
            destination->link = fresh;
        if (old != nullptr)
            loop->removeLink (*old);
        if (fresh != nullptr)
            loop->addLink (*fresh);
    });
}

void PatchBay::setSendMulticast (Id id, int ttl, const juce::String& interfaceName)
{
    auto* send = findSend (id);
    if (send == nullptr)
        return;
    send->info.ttl = juce::jlimit (0, 255, ttl);
    send->info.interfaceName = interfaceName.trim();
    // Checked here as the sockets check it, so the box can say so.
    UDPSocket probe;
    send->multicastInterfaceMissing = ! probe.setMulticastSending (send->info.ttl, send->info.interfaceName.toStdString());
    loop->run ([wired = wiredTo (*send), hops = send->info.ttl, name = send->info.interfaceName.toStdString()]
    {
        for (auto* destination : wired)
            destination->socket.setMulticastSending (hops, name);
    });
}

PatchBay::SendKind PatchBay::getSendKind (Id id) const
{
    const auto* send = findSend (id);
    if (send == nullptr)
        return SendKind::unicast;
    if (! send->kindKnown)
    {
        SocketAddress address;
        if (! send->address->get (address))
            return SendKind::unicast;
        send->kind = address.isMulticast() ? SendKind::multicast : address.isBroadcast() ? SendKind::broadcast : SendKind::unicast;
        send->kindKnown = true;
    }
    return send->kind;
}

bool PatchBay::isConnected (Id id) const
{
    const auto* send = findSend (id);
    return send != nullptr && (send->link == nullptr || send->link->up.load (std::memory_order_acquire));
}

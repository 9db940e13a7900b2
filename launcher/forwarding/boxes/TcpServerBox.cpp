#include "forwarding/boxes/TcpServerBox.h"

#include "forwarding/boxes/FramingText.h"

#include <algorithm>
#include <cstring>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    /** Where a stream comes from, as datagrams carry their senders: an IPv4 peer of a
        dual-stack server as IPv4. */
    void readPeer (int handle, Packet& sender)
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
}

/** One client; its timer is the bound on a frame it has begun and not finished, and its turn
    brings it back for frames it has sent that its last turn had no room for. */
class TcpServerBox::Client : public EventLoop::Handler, public EventLoop::Timer
{
public:
    Client (TcpServerBox& owner_, Framing framing) : owner (owner_), connection (framing), turn (*this) {}

    void handleEvents (std::uint32_t) override { owner.read (*this); }
    // The frame begun at the time this was set is still unfinished.
    void timerFired (EventLoop::Clock::time_point) override { owner.drop (*this, true); }

    /** Due at once: the client's next turn, after every other box has had its own. */
    class Turn : public EventLoop::Timer
    {
    public:
        explicit Turn (Client& client_) : client (client_) {}
        void timerFired (EventLoop::Clock::time_point) override { client.owner.read (client); }
        Client& client;
    };

    TcpServerBox& owner;
    TCPConnection connection;
    Turn turn;
    Packet sender;  // the peer's address, as a datagram's sender
    std::uint64_t refusedSeen = 0;
    EventLoop::Clock::time_point lastHeard;  // when it was taken, or last had something read
};

TcpServerBox::TcpServerBox (Router& router_, Router::Input& input_) : ListenSource (router_, input_)
{
    clients.reserve (maxClients);
    gone.reserve (maxClients);
}

TcpServerBox::~TcpServerBox() = default;

ListenSource::Binding TcpServerBox::bind (const Settings& settings)
{
    framing = settings.framing;
    Binding binding;
    binding.listening = server.listen (settings.port, false);
    binding.error = binding.listening ? 0 : server.getBindError();
    binding.boundPort = binding.listening ? server.getBoundPort() : 0;
    return binding;
}

juce::String TcpServerBox::describe (std::uint16_t boundPort) const
{
    return "TCP port " + juce::String (boundPort) + " with " + describeFraming (framing);
}

bool TcpServerBox::startReading (EventLoop& loop_)
{
    loop = &loop_;
    return loop->watch (server.getHandle(), *this, EPOLLIN);
}

void TcpServerBox::stopReading (EventLoop&)
{
    loop->unwatch (server.getHandle());
    dropAll();
}

void TcpServerBox::handleEvents (std::uint32_t)
{
    for (;;)
    {
        const int handle = server.accept();
        if (handle < 0)
            return;
        if (static_cast<int> (clients.size()) >= maxClients && ! makeRoom())
        {
            // Turned away at once, so the peer learns it rather than waiting.
            ::close (handle);
            input.clientsTurnedAway.fetch_add (1, std::memory_order_relaxed);
            continue;
        }
        auto client = std::make_unique<Client> (*this, framing);
        client->connection.adopt (handle);
        client->lastHeard = EventLoop::Clock::now();
        readPeer (handle, client->sender);
        if (! loop->watch (handle, *client, EPOLLIN))
            continue;
        clients.push_back (std::move (client));
        noteClientCount();
    }
}

bool TcpServerBox::makeRoom()
{
    Client* idlest = nullptr;
    for (auto& client : clients)
        if (idlest == nullptr || client->lastHeard < idlest->lastHeard)
            idlest = client.get();
    if (idlest == nullptr || EventLoop::Clock::now() - idlest->lastHeard <= idleBound)
        return false;
    drop (*idlest, true);
    return true;
}

/** Takes the frames a client has sent, in bursts like datagrams, so every wire, filter, monitor
    and recording treats them alike. */
void TcpServerBox::read (Client& client)
{
    if (client.connection.getState() != TCPConnection::State::connected)
        return;  // dropped earlier in this round
    auto* slots = router.getBurst();
    int count = 0;
    // Frames refused so far are counted before the frames after them go on.
    const auto countRefused = [&]
    {
        const auto refused = client.connection.getFramesTooLarge();
        if (refused != client.refusedSeen)
        {
            input.framesRefused.fetch_add (refused - client.refusedSeen, std::memory_order_relaxed);
            client.refusedSeen = refused;
        }
    };
    const bool open = client.connection.readAvailable ([&] (const char* data, int length)
    {
        auto& slot = slots[count];
        std::memcpy (slot.data, data, static_cast<size_t> (length));
        slot.length = length;
        PacketSender::copy (client.sender, slot);
        slot.receivedMicroseconds = 0;
        if (++count == Router::burstSize)
        {
            countRefused();
            router.deliver (input, slots, count);
            count = 0;
        }
    }, readTurnBytes, readTurnFrames);
    countRefused();
    if (count > 0)
        router.deliver (input, slots, count);
    if (! open)
    {
        drop (client, client.connection.hasBrokenStream());
        return;
    }
    client.lastHeard = EventLoop::Clock::now();
    // Frames read that this turn had no room for: the descriptor will not say so again.
    if (client.connection.hasUnreadFrames())
        loop->schedule (client.turn, client.lastHeard);
    else
        loop->cancel (client.turn);
    EventLoop::Clock::time_point since;
    if (client.connection.isMidFrame (since))
        loop->schedule (client, since + std::chrono::milliseconds (unfinishedFrameMilliseconds));
    else
        loop->cancel (client);
}

void TcpServerBox::drop (Client& client, bool sentAway)
{
    loop->unwatch (client.connection.getHandle());
    loop->cancel (client);
    loop->cancel (client.turn);
    client.connection.close();
    if (sentAway)
        input.clientsDropped.fetch_add (1, std::memory_order_relaxed);
    const auto found = std::find_if (clients.begin(), clients.end(),
                                     [&] (const std::unique_ptr<Client>& c) { return c.get() == &client; });
    if (found != clients.end())
    {
        gone.push_back (std::move (*found));
        clients.erase (found);
        loop->schedule (*this, EventLoop::Clock::now());
    }
    noteClientCount();
}

void TcpServerBox::timerFired (EventLoop::Clock::time_point) { gone.clear(); }

void TcpServerBox::dropAll()
{
    for (auto& client : clients)
    {
        loop->unwatch (client->connection.getHandle());
        loop->cancel (*client);
        loop->cancel (client->turn);
    }
    clients.clear();
    loop->cancel (*this);
    gone.clear();
    noteClientCount();
}

void TcpServerBox::noteClientCount()
{
    input.clientCount.store (static_cast<int> (clients.size()), std::memory_order_relaxed);
}

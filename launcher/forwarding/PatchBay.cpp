#include "forwarding/PatchBay.h"

#include "forwarding/boxes/BoxKinds.h"
#include "forwarding/boxes/ReplayBox.h"
#include "forwarding/engine/EventLoop.h"
#include "forwarding/engine/Packet.h"
#include "forwarding/engine/Router.h"
#include "forwarding/taps/MonitorTap.h"
#include "forwarding/taps/RecordingTap.h"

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

    using Clock = EventLoop::Clock;

    juce::String describeMissingInterface (const juce::String& name)
    {
        return "There is no interface \"" + name + "\" to send multicast by.";
    }

    template <typename Map>
    typename Map::mapped_type::element_type* find (const Map& map, PatchBay::Id id)
    {
        const auto found = map.find (id);
        return found != map.end() ? found->second.get() : nullptr;
    }
}

//==============================================================================
//==============================================================================
/** A wire: what the owning thread knows of it, and the router's side of it. */
struct PatchBay::Destination : Router::Wire
{
    PatchBay::Wire wire;  // owning thread
};

struct PatchBay::Send
{
    SendPort info;  // owning thread
    std::shared_ptr<const HostResolver::Answer> address;
    std::unique_ptr<SendBox> box;  // of the port's kind; owned here, used by the forwarding thread
    // What the address makes of the port, found once it has resolved (asking for the machine's
    // interfaces is too slow to do for every look).
    mutable bool kindKnown = false;
    mutable SendKind kind = SendKind::unicast;
    bool multicastInterfaceMissing = false;  // the interface named for multicast is not here

    // Forwarding thread: its wires from listen ports (in wiring order), whose current state it
    // sends, and whether it does so on each new connection.
    std::vector<Destination*> stateWires;
    bool stateOnConnect = false;

    SendBox::Target target() const
    {
        return { info.address.toStdString(), address, info.port, info.ttl, info.interfaceName.toStdString() };
    }
};

struct PatchBay::Listen
{
    ListenPort info;  // owning thread
    std::unique_ptr<MonitorTap> monitorTap;  // made on the first monitor, kept for the next
    bool monitoring = false;
    std::string bindErrorText;                   // owning thread: the last failed bind, in words
    std::unique_ptr<RecordingTap> recordingTap;  // owning thread
    bool replayStarted = false;                  // owning thread: a replay starts on its first wire

    // Where its packets come from: made and bound by the owning thread while the forwarding
    // thread does not read it, made anew to bind again, and read by the forwarding thread.
    std::unique_ptr<ListenSource> source;
    ReplayBox* replay = nullptr;  // the source, for a replay source
    Router::Input input;          // forwarding thread: its wires and taps; and what came in

    // Forwarding thread. The owning thread changes them only through commands.
    bool bound = false;    // the source is bound and can be read
    bool watched = false;  // being read
};

//==============================================================================
/** The forwarding thread's side of the bay: the event loop every port, client and connection
    is watched by, and the way from a burst that came in to every wire it goes out by. */
class PatchBay::Loop
{
public:
    explicit Loop (const std::atomic<bool>& counting_)
        : counting (counting_)
    {
        keepArrivalTimesOn();
    }

    /** Runs command on the forwarding thread between two bursts and returns once it has run. */
    void run (std::function<void()> command) { events.run (std::move (command)); }

    // Forwarding thread (inside commands).

    /** Reads a listen box while it is bound and has somewhere to put what it reads (a TCP
        server whenever it is bound, so that clients are taken and counted as they come). */
    void updateWatch (Listen& listen)
    {
        const bool shouldWatch = listen.bound && (listen.source->readsAlways() || listen.input.isRead());
        if (shouldWatch == listen.watched)
            return;
        if (shouldWatch)
        {
            if (! listen.source->startReading (events))
                return;
            listen.source->setKeepingArrivalTimes (listen.input.wantsArrivalTimes());
        }
        else
        {
            listen.source->stopReading (events);
        }
        listen.watched = shouldWatch;
    }

    Router& getRouter() { return router; }

    /** Sends each of the send box's wires the current state of the listen box it comes from. */
    void sendState (Send& send)
    {
        for (auto* wire : send.stateWires)
            if (wire->from != nullptr)
                router.sendState (*wire, wire->from->state);
    }

    // Replays ---------------------------------------------------------------------------------

    void startReplay (Listen& listen) { listen.replay->play (events); }
    void stopReplay (Listen& listen) { listen.replay->stop (events); }

private:
    const std::atomic<bool>& counting;
    Router router { counting, events };  // events is made after it, and only used once it runs

public:
    // Last: its thread stops before anything above goes.
    EventLoop events { "VARDEN OSC Thread" };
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

bool PatchBay::isForwarding() const { return loop->events.isRunning(); }

juce::String PatchBay::getStartError() const
{
    const auto& reason = loop->events.getStartError();
    return reason.empty() ? juce::String() : "The patch bay cannot forward: " + juce::String (reason) + ".";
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
/** Makes the port's source anew, of its kind, and binds it: for the first time, or
    (from rebindListen) once the forwarding thread has let go of the old one. */
void PatchBay::bindListen (Listen& listen)
{
    const auto* kind = BoxKinds::findListenKind (listen.info.kind);
    listen.source = kind->make (loop->getRouter(), listen.input);
    const auto binding = listen.source->bind ({ listen.info.port, listen.info.framing, listen.info.group.toStdString(),
                                                listen.info.interfaceName.toStdString() });
    listen.info.listening = binding.listening;
    listen.info.error = binding.error;
    listen.bindErrorText = binding.errorText;
    listen.info.boundPort = binding.boundPort;
}

std::vector<PatchBay::Destination*> PatchBay::wiredTo (const Send& send) const
{
    std::vector<Destination*> wired;
    for (const auto wireId : send.info.wires)
        wired.push_back (findDestination (wireId));
    if (const auto found = sendReplays.find (send.info.id); found != sendReplays.end())
        wired.push_back (found->second.destination.get());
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
    listen->info.kind = transport == Transport::tcp ? BoxKinds::tcp : BoxKinds::udp;
    bindListen (*listen);
    // A server is read from the start, to take its clients.
    loop->run ([this, added = listen.get(), bound = listen->info.listening]
    {
        added->bound = bound;
        loop->updateWatch (*added);
    });

    const auto id = listen->info.id;
    listens.emplace (id, std::move (listen));
    listenOrder.push_back (id);
    changed (id);
    return id;
}

int PatchBay::watchListenRemoval (ListenRemoving watcher)
{
    removalWatchers.emplace (++lastRemovalWatch, std::move (watcher));
    return lastRemovalWatch;
}

void PatchBay::unwatchListenRemoval (int watch)
{
    removalWatchers.erase (watch);
}

bool PatchBay::removeListenPort (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr)
        return false;
    for (const auto& [watch, watcher] : removalWatchers)
        watcher (id);
    // The send ports its wires go to, which send its current state while they are there.
    std::vector<Send*> wiredSends;
    for (const auto wireId : listen->info.wires)
        if (auto* destination = findDestination (wireId))
            if (auto* send = findSend (destination->wire.send))
                wiredSends.push_back (send);
    loop->run ([this, listen, &wiredSends]
    {
        if (listen->replay != nullptr)
            loop->stopReplay (*listen);
        for (auto* wire : listen->input.wires)
        {
            loop->getRouter().release (*wire);
            wire->box->forgetWire (*wire->in);
        }
        for (auto* send : wiredSends)
        {
            auto& stateWires = send->stateWires;
            stateWires.erase (std::remove_if (stateWires.begin(), stateWires.end(),
                                              [listen] (const Destination* wire) { return wire->from == &listen->input; }),
                              stateWires.end());
        }
        listen->input.wires.clear();
        listen->input.taps.clear();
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
    const auto wires = listen->info.wires;
    listenOrder.erase (std::remove (listenOrder.begin(), listenOrder.end(), id), listenOrder.end());
    listens.erase (id);
    for (const auto wireId : wires)
        changed (wireId);
    changed (id);
    return true;
}

void PatchBay::renameListenPort (Id id, const juce::String& name)
{
    if (auto* listen = findListen (id); listen != nullptr && listen->info.name != name)
    {
        listen->info.name = name;
        changed (id);
    }
}

bool PatchBay::setListenPortNumber (Id id, std::uint16_t port)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->info.replay)
        return false;
    if (listen->info.listening && listen->info.port == port)
        return true;
    listen->info.port = port;
    const bool bound = rebindListen (*listen);
    changed (id);
    return bound;
}

/** The one way a listen port binds again, for a new number, transport or group: the forwarding
    thread lets go of the old socket (and every client) first, since a wait still under way on it
    would keep the old port bound and binding the same number again would fail; then the new one
    is bound here and watched there. A failed bind leaves the port not listening, with its wires
    kept for when a later bind succeeds. */
bool PatchBay::rebindListen (Listen& listen)
{
    loop->run ([this, &listen]
    {
        listen.bound = false;
        loop->updateWatch (listen);
    });
    bindListen (listen);
    const bool bound = listen.info.listening;
    if (listen.recordingTap != nullptr && bound)
        listen.recordingTap->getRecorder().setListenPort (listen.info.boundPort);
    loop->run ([this, &listen, bound]
    {
        listen.bound = bound;
        loop->updateWatch (listen);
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
    send->box = BoxKinds::findSendKind (BoxKinds::udp)->make ({});
    hookStateOnConnect (*send);
    loop->run ([this, box = send->box.get(), target = send->target()] { box->start (loop->events, target); });
    const auto id = send->info.id;
    sends.emplace (id, std::move (send));
    sendOrder.push_back (id);
    changed (id);
    return id;
}

bool PatchBay::removeSendPort (Id id)
{
    auto* send = findSend (id);
    if (send == nullptr)
        return false;
    stopReplayIntoSendPort (id);
    const auto wires = send->info.wires;
    for (const auto wireId : wires)
        removeWire (wireId);
    loop->run ([this, box = send->box.get()] { box->stop (loop->events); });
    sendOrder.erase (std::remove (sendOrder.begin(), sendOrder.end(), id), sendOrder.end());
    sends.erase (id);
    changed (id);
    return true;
}

void PatchBay::renameSendPort (Id id, const juce::String& name)
{
    if (auto* send = findSend (id); send != nullptr && send->info.name != name)
    {
        send->info.name = name;
        changed (id);
    }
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
    retarget (*send);
    changed (id);
}

void PatchBay::setSendService (Id id, const juce::String& service)
{
    auto* send = findSend (id);
    if (send == nullptr || send->info.service == service.trim())
        return;
    send->info.service = service.trim();
    send->info.serviceMissing = send->info.service.isEmpty() ? juce::String() : juce::String ("not looked for yet");
    changed (id);
}

void PatchBay::setSendServiceMissing (Id id, const juce::String& reason)
{
    if (auto* send = findSend (id); send != nullptr && send->info.service.isNotEmpty() && send->info.serviceMissing != reason)
    {
        send->info.serviceMissing = reason;
        changed (id);
    }
}

void PatchBay::setSendPortNumber (Id id, std::uint16_t port)
{
    auto* send = findSend (id);
    if (send == nullptr || send->info.port == port)
        return;
    send->info.port = port;
    retarget (*send);
    changed (id);
}

/** Tells the send port's box and every wire's way into it where the port sends now. */
void PatchBay::retarget (Send& send)
{
    loop->run ([this, wired = wiredTo (send), box = send.box.get(), target = send.target()]
    {
        for (auto* destination : wired)
            box->retargetWire (*destination->in, target);
        box->retarget (loop->events, target);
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
    if (send->info.service.isNotEmpty() && send->info.serviceMissing.isNotEmpty())
        return "\"" + send->info.service + "\" not found: " + send->info.serviceMissing + ".";
    const auto quoted = "\"" + send->info.address + "\"";
    if (send->info.address.isEmpty())
        return "There is no address to send to.";
    if (send->info.port == 0)
        return "Port 0 reaches nobody.";
    if (send->address->hasFailed())
        return quoted + " cannot be resolved to an address.";
    if (send->box->connectsToOnePeer() && getSendKind (id) != SendKind::unicast)
        return quoted + " is a " + (getSendKind (id) == SendKind::multicast ? "multicast" : "broadcast")
             + " address: TCP connects to one peer, so send there over UDP.";
    if (send->multicastInterfaceMissing && getSendKind (id) == SendKind::multicast)
        return describeMissingInterface (send->info.interfaceName);
    return send->box->describeProblem (quoted);
}

bool PatchBay::isResolved (Id id) const
{
    const auto* send = findSend (id);
    SocketAddress address;
    return send != nullptr && send->address->get (address);
}

//==============================================================================
std::unique_ptr<PatchBay::Destination> PatchBay::makeDestination (const Send& send)
{
    if (! loop->events.isRunning())
    {
        lastError = loop->events.getStartErrorNumber();
        return nullptr;
    }
    auto destination = std::make_unique<Destination>();
    int error = 0;
    destination->in = send.box->makeWireIn (send.target(), error);
    if (destination->in == nullptr)
    {
        lastError = error;
        return nullptr;
    }
    destination->in->sentLater = &destination->sent;
    destination->in->failedLater = &destination->failed;
    destination->wire.id = makeId();
    destination->wire.send = send.info.id;
    return destination;
}

PatchBay::Id PatchBay::addWire (Id listenId, Id sendId)
{
    auto* listen = findListen (listenId);
    auto* send = findSend (sendId);
    if (listen == nullptr || send == nullptr)
        return noId;
    auto destination = makeDestination (*send);
    if (destination == nullptr)
        return noId;
    destination->wire.listen = listenId;

    auto* added = destination.get();
    const auto id = added->wire.id;
    destinations.emplace (id, std::move (destination));
    listen->info.wires.push_back (id);
    send->info.wires.push_back (id);
    // A replay source plays once it has somewhere to play to.
    bool startsReplay = listen->replay != nullptr && ! listen->replayStarted;
    listen->replayStarted = listen->replayStarted || startsReplay;
    if (startsReplay && replayHolds > 0)
    {
        heldReplayStarts.push_back (listenId);
        startsReplay = false;
    }
    loop->run ([this, listen, send, added, box = send->box.get(), startsReplay]
    {
        added->box = box;
        added->from = &listen->input;
        listen->input.wires.push_back (added);
        send->stateWires.push_back (added);
        loop->updateWatch (*listen);
        if (startsReplay)
            loop->startReplay (*listen);
    });
    changed (id);
    return id;
}

bool PatchBay::removeWire (Id id)
{
    auto* destination = findDestination (id);
    if (destination == nullptr)
        return false;
    auto* listen = findListen (destination->wire.listen);
    auto* send = findSend (destination->wire.send);
    loop->run ([this, listen, send, destination]
    {
        loop->getRouter().release (*destination);
        auto& list = listen->input.wires;
        list.erase (std::remove (list.begin(), list.end(), destination), list.end());
        auto& stateWires = send->stateWires;
        stateWires.erase (std::remove (stateWires.begin(), stateWires.end(), destination), stateWires.end());
        destination->box->forgetWire (*destination->in);
        loop->updateWatch (*listen);
    });
    listen->info.wires.erase (std::remove (listen->info.wires.begin(), listen->info.wires.end(), id), listen->info.wires.end());
    send->info.wires.erase (std::remove (send->info.wires.begin(), send->info.wires.end(), id), send->info.wires.end());
    destinations.erase (id);
    changed (id);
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
    loop->run ([this, destination, &filter] { loop->getRouter().setFilter (*destination, filter); });
    changed (id);
    return {};
}

void PatchBay::setWireMuted (Id id, bool muted)
{
    auto* destination = findDestination (id);
    if (destination == nullptr || destination->wire.muted == muted)
        return;
    destination->wire.muted = muted;
    loop->run ([destination, muted] { destination->muted = muted; });
    changed (id);
}

//==============================================================================
std::uint64_t PatchBay::getReceived (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->input.received.load (std::memory_order_acquire) : 0;
}

std::uint64_t PatchBay::getStale (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->input.stale.load (std::memory_order_relaxed) : 0;
}

std::vector<AddressState::Entry> PatchBay::getCurrentState (Id id) const
{
    const auto* state = getAddressState (id);
    return state != nullptr ? state->snapshot() : std::vector<AddressState::Entry>();
}

const AddressState* PatchBay::getAddressState (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? &listen->input.state : nullptr;
}

std::uint64_t PatchBay::getStateRefused (Id id) const
{
    const auto* state = getAddressState (id);
    return state != nullptr ? state->getRefusedFull() + state->getRefusedLong() : 0;
}

void PatchBay::setKeepingState (bool keep) { loop->getRouter().setKeepingState (keep); }

bool PatchBay::sendCurrentState (Id id)
{
    auto* send = findSend (id);
    if (send == nullptr)
        return false;
    // The port outlives this: removing it waits for the loop, which runs this first. The loop is
    // named itself, not through the bay: the bay lets go of it while stopping its thread.
    loop->events.post ([forwarding = loop.get(), send] { forwarding->sendState (*send); });
    return true;
}

void PatchBay::setSendStateOnConnect (Id id, bool on)
{
    auto* send = findSend (id);
    if (send == nullptr || send->info.sendStateOnConnect == on)
        return;
    send->info.sendStateOnConnect = on;
    loop->run ([send, on] { send->stateOnConnect = on; });
    changed (id);
}

void PatchBay::hookStateOnConnect (Send& send)
{
    send.box->onConnected = [forwarding = loop.get(), &send]
    {
        if (send.stateOnConnect)
            forwarding->sendState (send);
    };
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
    if (listen->monitorTap == nullptr)
        listen->monitorTap = std::make_unique<MonitorTap> (monitorQueueBytes);
    if (! listen->monitoring)
    {
        // Nothing is pushed while the monitor is off, so this side may empty what an earlier
        // monitor left behind.
        MonitorQueue::Arrival arrival;
        std::vector<char> old;
        while (listen->monitorTap->getQueue().pop (arrival, old)) {}
        listen->monitoring = true;
        addTap (*listen, *listen->monitorTap);
    }
    return &listen->monitorTap->getQueue();
}

void PatchBay::stopMonitoring (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr || ! listen->monitoring)
        return;
    listen->monitoring = false;
    removeTap (*listen, *listen->monitorTap);
}

bool PatchBay::isMonitoring (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr && listen->monitoring;
}

/** A port with a tap is read even without wires, so that the tap sees what arrives. */
void PatchBay::addTap (Listen& listen, Tap& tap)
{
    loop->run ([this, &listen, &tap]
    {
        listen.input.taps.push_back (&tap);
        if (listen.bound)
            listen.source->setKeepingArrivalTimes (listen.input.wantsArrivalTimes());
        loop->updateWatch (listen);
    });
}

void PatchBay::removeTap (Listen& listen, Tap& tap)
{
    loop->run ([this, &listen, &tap]
    {
        auto& taps = listen.input.taps;
        taps.erase (std::remove (taps.begin(), taps.end(), &tap), taps.end());
        if (listen.bound)
            listen.source->setKeepingArrivalTimes (listen.input.wantsArrivalTimes());
        loop->updateWatch (listen);
    });
}

//==============================================================================
bool PatchBay::startRecording (Id id, const juce::File& file, juce::String& error, CaptureRecorder::Existing existing)
{
    auto* listen = findListen (id);
    if (listen == nullptr)
    {
        error = "There is no such listen port to record.";
        return false;
    }
    stopRecording (id);
    auto recording = CaptureRecorder::open (file, listen->info.boundPort, error, existing);
    if (recording == nullptr)
        return false;
    listen->recordingTap = std::make_unique<RecordingTap> (std::move (recording));
    addTap (*listen, *listen->recordingTap);
    changed (id);
    return true;
}

void PatchBay::stopRecording (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->recordingTap == nullptr)
        return;
    removeTap (*listen, *listen->recordingTap);
    // Nothing more is handed over: what is queued is written, and the file closed.
    listen->recordingTap.reset();
    changed (id);
}

const CaptureRecorder* PatchBay::getRecording (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr && listen->recordingTap != nullptr ? &listen->recordingTap->getRecorder() : nullptr;
}

//==============================================================================
std::unique_ptr<PatchBay::Listen> PatchBay::makeReplay (const juce::String& name, const CaptureReplayer::Settings& settings,
                                                      juce::String& error, juce::String& warning)
{
    auto replayer = CaptureReplayer::open (settings, error, warning);
    if (replayer == nullptr)
        return nullptr;
    // No socket: the forwarding thread reads the file's records straight into its bursts.
    auto listen = std::make_unique<Listen>();
    listen->info.id = makeId();
    listen->info.name = name;
    listen->info.replay = true;
    listen->info.listening = true;
    auto source = std::make_unique<ReplayBox> (loop->getRouter(), listen->input, std::move (replayer));
    listen->replay = source.get();
    listen->source = std::move (source);
    // Read from the start: it has no descriptor, and plays once started.
    loop->run ([added = listen.get()] { added->bound = true; });
    return listen;
}

PatchBay::Id PatchBay::addReplaySource (const juce::String& name, const CaptureReplayer::Settings& settings,
                                        juce::String& error, juce::String& warning)
{
    auto listen = makeReplay (name, settings, error, warning);
    if (listen == nullptr)
        return noId;
    const auto id = listen->info.id;
    listens.emplace (id, std::move (listen));
    listenOrder.push_back (id);
    changed (id);
    return id;
}

const CaptureReplayer* PatchBay::getReplay (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr && listen->replay != nullptr ? &listen->replay->getReplayer() : nullptr;
}

bool PatchBay::startReplay (Id id)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->replay == nullptr)
        return false;
    listen->replayStarted = true;
    loop->run ([this, listen] { loop->startReplay (*listen); });
    return true;
}

PatchBay::ReplayStartHold::~ReplayStartHold()
{
    if (--bay.replayHolds > 0)
        return;
    const auto held = std::move (bay.heldReplayStarts);
    bay.heldReplayStarts.clear();
    for (const auto id : held)
        if (const auto* listen = bay.findListen (id); listen != nullptr && ! listen->info.wires.empty())
            bay.startReplay (id);
}

bool PatchBay::replayIntoSendPort (Id sendId, const CaptureReplayer::Settings& settings, juce::String& error,
                                   juce::String& warning)
{
    auto* send = findSend (sendId);
    if (send == nullptr)
    {
        error = "There is no such send port to replay to.";
        return false;
    }
    stopReplayIntoSendPort (sendId);
    auto listen = makeReplay (send->info.name, settings, error, warning);
    if (listen == nullptr)
        return false;
    auto destination = makeDestination (*send);
    if (destination == nullptr)
    {
        error = "No socket to send with: " + juce::String (std::strerror (lastError)) + ".";
        return false;
    }
    destination->wire.listen = listen->info.id;
    auto& replay = sendReplays[sendId];
    replay.source = std::move (listen);
    replay.destination = std::move (destination);
    loop->run ([this, source = replay.source.get(), added = replay.destination.get(), box = send->box.get()]
    {
        added->box = box;
        source->input.wires.push_back (added);
        loop->startReplay (*source);
    });
    return true;
}

void PatchBay::stopReplayIntoSendPort (Id sendId)
{
    const auto found = sendReplays.find (sendId);
    if (found == sendReplays.end())
        return;
    loop->run ([this, source = found->second.source.get()]
    {
        loop->stopReplay (*source);
        for (auto* wire : source->input.wires)
            loop->getRouter().release (*wire);
        source->input.wires.clear();
    });
    sendReplays.erase (found);
}

const CaptureReplayer* PatchBay::getReplayIntoSendPort (Id sendId) const
{
    const auto found = sendReplays.find (sendId);
    return found != sendReplays.end() ? &found->second.source->replay->getReplayer() : nullptr;
}

//==============================================================================
bool PatchBay::setListenTransport (Id id, Transport transport, Framing framing)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->info.replay)
        return false;
    const auto& kind = transport == Transport::tcp ? BoxKinds::tcp : BoxKinds::udp;
    if (listen->info.kind == kind && listen->info.transport == transport
        && (transport == Transport::udp || listen->info.framing == framing))
    {
        listen->info.framing = framing;
        return listen->info.listening;
    }
    listen->info.transport = transport;
    listen->info.framing = framing;
    listen->info.kind = kind;
    const bool bound = rebindListen (*listen);
    changed (id);
    return bound;
}

bool PatchBay::setListenBoxKind (Id id, const juce::String& kindName, Framing framing)
{
    auto* listen = findListen (id);
    if (listen == nullptr || listen->info.replay || BoxKinds::findListenKind (kindName) == nullptr)
        return false;
    listen->info.kind = kindName;
    listen->info.framing = framing;
    const bool bound = rebindListen (*listen);
    changed (id);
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
    const auto oldGroup = listen->info.group;
    const auto oldInterface = listen->info.interfaceName;
    listen->info.group = group;
    listen->info.interfaceName = interfaceName;
    rebindListen (*listen);
    changed (id);
    if (listen->info.listening || listen->info.transport == Transport::tcp)
        return {};
    const auto refusal = juce::String (listen->bindErrorText.empty() ? std::strerror (listen->info.error) : listen->bindErrorText.c_str());
    listen->info.group = oldGroup;
    listen->info.interfaceName = oldInterface;
    rebindListen (*listen);
    return refusal;
}

juce::String PatchBay::describeListenBox (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->source->describe (listen->info.boundPort) : juce::String();
}

juce::String PatchBay::describeSendWay (Id id) const
{
    const auto* send = findSend (id);
    return send != nullptr ? send->box->describeWay() : juce::String();
}

int PatchBay::getClientCount (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->input.clientCount.load (std::memory_order_relaxed) : 0;
}

std::uint64_t PatchBay::getClientsDropped (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->input.clientsDropped.load (std::memory_order_relaxed) : 0;
}

std::uint64_t PatchBay::getClientsTurnedAway (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->input.clientsTurnedAway.load (std::memory_order_relaxed) : 0;
}

std::uint64_t PatchBay::getFramesRefused (Id id) const
{
    const auto* listen = findListen (id);
    return listen != nullptr ? listen->input.framesRefused.load (std::memory_order_relaxed) : 0;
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
    // A new box for a new framing too: the old one's queue was framed the old way.
    setSendBoxKind (id, transport == Transport::tcp ? BoxKinds::tcp : BoxKinds::udp, framing);
}

bool PatchBay::setSendBoxKind (Id id, const juce::String& kindName, Framing framing)
{
    auto* send = findSend (id);
    const auto* kind = BoxKinds::findSendKind (kindName);
    if (send == nullptr || kind == nullptr)
        return false;
    auto fresh = kind->make ({ framing });
    // Every wire gets its way into the new box before any packet goes there.
    std::vector<std::unique_ptr<SendBox::WireIn>> ins;
    const auto target = send->target();
    for (size_t i = 0, wires = wiredTo (*send).size(); i < wires; ++i)
    {
        int error = 0;
        ins.push_back (fresh->makeWireIn (target, error));
        if (ins.back() == nullptr)
        {
            lastError = error;
            return false;
        }
    }
    send->info.kind = kindName;
    std::unique_ptr<SendBox> old = std::move (send->box);
    send->box = std::move (fresh);
    hookStateOnConnect (*send);
    // The old box and its wires' ways go here, once the forwarding thread has let go of them.
    loop->run ([this, wired = wiredTo (*send), &ins, old = old.get(), box = send->box.get(), target]
    {
        old->stop (loop->events);
        for (size_t i = 0; i < wired.size(); ++i)
        {
            std::swap (wired[i]->in, ins[i]);
            wired[i]->in->sentLater = &wired[i]->sent;
            wired[i]->in->failedLater = &wired[i]->failed;
            wired[i]->box = box;
        }
        box->start (loop->events, target);
    });
    changed (id);
    return true;
}

juce::String PatchBay::setSendMulticast (Id id, int ttl, const juce::String& interfaceName)
{
    auto* send = findSend (id);
    if (send == nullptr)
        return "There is no such send port.";
    send->info.ttl = juce::jlimit (0, 255, ttl);
    send->info.interfaceName = interfaceName.trim();
    // Checked here as the sockets check it, so the box can say so.
    UDPSocket probe;
    send->multicastInterfaceMissing = ! probe.setMulticastSending (send->info.ttl, send->info.interfaceName.toStdString());
    retarget (*send);
    changed (id);
    if (send->multicastInterfaceMissing)
        return describeMissingInterface (send->info.interfaceName);
    return {};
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
    return send != nullptr && send->box->isConnected();
}

//==============================================================================
void PatchBay::addChangeListener (ChangeListener* listener)
{
    if (std::find (changeListeners.begin(), changeListeners.end(), listener) == changeListeners.end())
        changeListeners.push_back (listener);
}

void PatchBay::removeChangeListener (ChangeListener* listener)
{
    changeListeners.erase (std::remove (changeListeners.begin(), changeListeners.end(), listener), changeListeners.end());
}

void PatchBay::changed (Id id)
{
    // A copy: a listener may stop listening when told.
    const auto listeners = changeListeners;
    for (auto* listener : listeners)
        listener->patchBayChanged (id);
}

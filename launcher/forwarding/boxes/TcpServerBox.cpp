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

/** One client; its timer is the bound on a frame it has begun and not finished. */
class TcpServerBox::Client : public EventLoop::Handler, public EventLoop::Timer
{
public:
    Client (TcpServerBox& owner_, Framing framing) : owner (owner_), connection (framing) {}

    void handleEvents (std::uint32_t) override { owner.read (*this); }
    // The frame begun at the time this was set is still unfinished.
    void timerFired (EventLoop::Clock::time_point) override { owner.drop (*this, true); }

    TcpServerBox& owner;
    TCPConnection connection;
    Packet sender;  // the peer's address, as a datagram's sender
    std::uint64_t refusedSeen = 0;
};

TcpServerBox::TcpServerBox (Router& router_, Router::Input& input_) : ListenSource (router_, input_) {}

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
        if (static_cast<int> (clients.size()) >= maxClients)
        {
            // Turned away at once, so the peer learns it rather than waiting.
            ::close (handle);
            input.clientsDropped.fetch_add (1, std::memory_order_relaxed);
            continue;
        }
        auto client = std::make_unique<Client> (*this, framing);
        client->connection.adopt (handle);
        readPeer (handle, client->sender);
        if (! loop->watch (handle, *client, EPOLLIN))
            continue;
        clients.push_back (std::move (client));
        noteClientCount();
    }
}

/** Takes the frames a client has sent, in bursts like datagrams, so every wire, filter, monitor
    and recording treats them alike. */
void TcpServerBox::read (Client& client)
{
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
    }, readTurnBytes);
    countRefused();
    if (count > 0)
        router.deliver (input, slots, count);
    if (! open)
    {
        drop (client, client.connection.hasBrokenStream());
        return;
    }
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
    if (sentAway)
        input.clientsDropped.fetch_add (1, std::memory_order_relaxed);
    clients.erase (std::remove_if (clients.begin(), clients.end(),
                                   [&] (const std::unique_ptr<Client>& c) { return c.get() == &client; }),
                   clients.end());
    noteClientCount();
}

void TcpServerBox::dropAll()
{
    for (auto& client : clients)
    {
        loop->unwatch (client->connection.getHandle());
        loop->cancel (*client);
    }
    clients.clear();
    noteClientCount();
}

void TcpServerBox::noteClientCount()
{
    input.clientCount.store (static_cast<int> (clients.size()), std::memory_order_relaxed);
}

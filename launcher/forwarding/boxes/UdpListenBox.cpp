#include "forwarding/boxes/UdpListenBox.h"

#include <sys/epoll.h>

ListenSource::Binding UdpListenBox::bind (const Settings& settings)
{
    // A relay delivers what it received: whole datagrams, with room for a burst while the
    // thread is busy sending.
    socket = std::make_unique<UDPSocket>();
    socket->setReceiveLimit (Router::maxPacketSize);
    socket->setReceiveQueueBytes (queueBytes);
    socket->setKeepingReceiveTimes (true);
    // IPv6 senders as well as IPv4 ones, where the system allows both on one socket.
    socket->setDualStack (true);
    socket->setPort (settings.port);
    socket->setMulticastGroup (settings.group, settings.interfaceName);
    group = settings.group;
    interfaceName = settings.interfaceName;
    Binding binding;
    binding.listening = socket->bindSocket (false);
    binding.error = binding.listening ? 0 : socket->getBindError();
    binding.errorText = binding.listening ? std::string() : socket->getBindErrorText();
    binding.boundPort = binding.listening ? socket->getBoundPort() : 0;
    return binding;
}

juce::String UdpListenBox::describe (std::uint16_t boundPort) const
{
    auto text = "UDP port " + juce::String (boundPort);
    if (! group.empty())
    {
        text << " in multicast group " << juce::String (group);
        if (! interfaceName.empty())
            text << " on " << juce::String (interfaceName);
    }
    return text;
}

bool UdpListenBox::startReading (EventLoop& loop)
{
    if (! loop.watch (socket->getHandle(), *this, EPOLLIN))
        return false;
    // What waited while nobody read the port may be old by now.
    checkingStale = true;
    socket->setReadingReceiveTimes (true);
    return true;
}

void UdpListenBox::stopReading (EventLoop& loop) { loop.unwatch (socket->getHandle()); }

void UdpListenBox::setKeepingArrivalTimes (bool keep)
{
    keepingArrivalTimes = keep;
    socket->setReadingReceiveTimes (keep || checkingStale);
}

void UdpListenBox::handleEvents (std::uint32_t)
{
    // A full burst says more is queued: it is read at once rather than after another wait in
    // the kernel, a few bursts at most, so that the other ports get their turn.
    for (int burst = 0; burst < burstsPerWake && forward(); ++burst) {}
}

bool UdpListenBox::forward()
{
    auto* slots = router.getBurst();
    const int asked = datagramsToTake();
    const int count = socket->receiveBurst (slots, asked, false);
    noteTaken (asked, count);
    if (count <= 0)
        return false;

    // The queue is read oldest first, so what waited too long comes first.
    int first = 0;
    if (checkingStale)
    {
        const auto now = PacketTime::wallClockMicroseconds();
        while (first < count && slots[first].receivedMicroseconds != 0 && now - slots[first].receivedMicroseconds > staleMicroseconds)
            ++first;
        if (first < count || count < asked)
        {
            checkingStale = false;
            // A recording keeps the times at which datagrams arrived.
            socket->setReadingReceiveTimes (keepingArrivalTimes);
        }
        if (first > 0 && router.isCounting())
            input.stale.fetch_add (static_cast<std::uint64_t> (first), std::memory_order_relaxed);
    }
    if (first < count)
        router.deliver (input, slots + first, count - first);
    return count == Router::burstSize;
}

int UdpListenBox::datagramsToTake()
{
    if (checkingStale || takingBursts || ++singlesSinceBurst >= burstProbeInterval)
    {
        singlesSinceBurst = 0;
        return Router::burstSize;
    }
    return 1;
}

void UdpListenBox::noteTaken (int asked, int taken)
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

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
    if (loop.readsDatagrams() && taken == nullptr)
        taken = std::make_unique<Packet[]> (Router::burstSize);
    if (loop.receive (socket->getHandle(), *this))
    {
        readBy = &loop;
    }
    else
    {
        if (! loop.watch (socket->getHandle(), *this, EPOLLIN))
            return false;
        socket->setReadingReceiveTimes (true);
    }
    reading = true;
    // What waited while nobody read the port may be old by now.
    checkingStale = true;
    return true;
}

void UdpListenBox::stopReading (EventLoop& loop)
{
    if (readBy != nullptr)
        loop.stopReceiving (*this);
    else
        loop.unwatch (socket->getHandle());
    readBy = nullptr;
    takenCount = 0;
    reading = false;
    updateNotingTimes();
}

void UdpListenBox::setKeepingArrivalTimes (bool keep)
{
    keepingArrivalTimes = keep;
    socket->setReadingReceiveTimes (keep || checkingStale);
    updateNotingTimes();
}

void UdpListenBox::updateNotingTimes()
{
    // Times are noted while the port waits unread (to tell what grew stale there), while that is
    // being looked for, and for a tap that keeps them; not while datagrams go straight on.
    const bool note = ! reading || checkingStale || keepingArrivalTimes;
    if (note != notingTimes)
        socket->setNotingReceiveTimes (note);
    notingTimes = note;
}

//==============================================================================
bool UdpListenBox::take (const EventLoop::Datagram& datagram)
{
    auto& packet = taken[takenCount];
    packet.data = datagram.data;
    packet.capacity = datagram.length;
    packet.length = datagram.length;
    UDPSocket::setSender (packet, datagram.sender, datagram.senderLength);
    packet.receivedMicroseconds = datagram.receivedMicroseconds;
    return ++takenCount < Router::burstSize;
}

void UdpListenBox::flush()
{
    const int count = takenCount;
    takenCount = 0;
    if (count == 0)
        return;
    const int first = checkingStale ? dropStale (taken.get(), count) : 0;
    if (first < count)
        router.deliver (input, taken.get() + first, count - first);
}

void UdpListenBox::receiveFailed (int)
{
    // Read the way it would be without the loop's help.
    auto* loop = readBy;
    readBy = nullptr;
    takenCount = 0;
    if (loop != nullptr && loop->watch (socket->getHandle(), *this, EPOLLIN))
        socket->setReadingReceiveTimes (keepingArrivalTimes || checkingStale);
}

int UdpListenBox::dropStale (const Packet* packets, int count)
{
    // The queue is read oldest first, so what waited too long comes first. A datagram without a
    // time came before times were noted again, so it is older than any after it: it goes with
    // the stale ones behind it, and stays with a fresh one.
    const auto now = PacketTime::wallClockMicroseconds();
    int first = 0;
    int looked = 0;
    for (; looked < count; ++looked)
    {
        const auto at = packets[looked].receivedMicroseconds;
        if (at == 0)
            continue;
        if (now - at <= staleMicroseconds)
            break;
        first = looked + 1;
    }
    if (looked < count)
        endStaleCheck();
    if (first > 0 && router.isCounting())
        input.stale.fetch_add (static_cast<std::uint64_t> (first), std::memory_order_relaxed);
    return first;
}

void UdpListenBox::endStaleCheck()
{
    if (! checkingStale)
        return;
    checkingStale = false;
    // A recording keeps the times at which datagrams arrived.
    socket->setReadingReceiveTimes (keepingArrivalTimes);
    updateNotingTimes();
}

void UdpListenBox::handleEvents (std::uint32_t)
{
    // A burst of more than one says datagrams are coming in faster than they are sent on: the
    // port is read again at once rather than after another wait in the kernel, which would find
    // it ready, a few bursts at most, so that the other ports get their turn. A lone datagram
    // (light traffic) goes back to the wait, which sleeps.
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

    int first = 0;
    if (checkingStale)
    {
        first = dropStale (slots, count);
        // The queue was read to its end: what comes from now on is fresh.
        if (count < asked)
            endStaleCheck();
    }
    if (first < count)
        router.deliver (input, slots + first, count - first);
    return count > 1;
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

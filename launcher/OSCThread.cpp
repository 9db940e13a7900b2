#include "OSCThread.h"

#include <algorithm>
#include <chrono>

namespace
{
    // Longest sleep of an idle pass; a stop or a change wakes the thread sooner.
    constexpr int idleWaitMilliseconds = 50;

}

std::atomic<std::uint64_t> OSCThread::nextDestinationId { 1 };

OSCThread::OSCThread (std::uint16_t listenPort, std::shared_ptr<HostResolver> resolver_)
    : juce::Thread ("VARDEN OSC Thread"),
      resolver (resolver_ != nullptr ? std::move (resolver_) : std::make_shared<HostResolver>())
{
    // A relay delivers what it received: whole datagrams, with room for a burst while the thread
    // is busy sending (losses under load were all the kernel's queue overflowing).
    listenSocket.setReceiveLimit (maxDatagramSize);
    listenSocket.setReceiveQueueBytes (listenQueueBytes);
    listenSocket.setReceiveTimeout (idleWaitMilliseconds);
    listenSocket.setPort (listenPort);
    bindListenSocket();

    // Left uninitialised: only the pages that datagrams reach are ever touched.
    burstStorage.reset (new char[static_cast<size_t> (burstSize) * static_cast<size_t> (maxDatagramSize)]);
    for (int i = 0; i < burstSize; ++i)
    {
        slots[i].data = burstStorage.get() + static_cast<size_t> (i) * static_cast<size_t> (maxDatagramSize);
        slots[i].capacity = maxDatagramSize;
    }
    startThread();
}

OSCThread::~OSCThread()
{
    requestStop();
    // No pass of the loop waits for anything but its socket and the wake-ups, so the thread ends
    // at once; killing it instead could leave a lock held and abort the process.
    waitForThreadToExit (-1);
}

void OSCThread::bindListenSocket()
{
    listening = listenSocket.bindSocket (false);
}

void OSCThread::requestStop()
{
    signalThreadShouldExit();
    // Ends a wait for a datagram at once; the socket is read no more.
    listenSocket.interruptReceive();
    notify();
}

void OSCThread::addSendDestination (const juce::String& address, std::uint16_t port)
{
    // Resolved before the lock is taken; a name resolves later, on the resolver's thread.
    auto resolved = resolver->resolve (address.toStdString());
    {
        const juce::ScopedLock lock (destinationLock);
        auto socket = std::make_unique<UDPSocket> (address.toStdString(), port);
        // So that datagrams nobody takes at the destination count as failed sends.
        socket->reportRefusals();
        destinations.push_back ({ std::move (socket), std::move (resolved), std::make_unique<Counters>(), nextDestinationId.fetch_add (1) });
        destinationCount.store (static_cast<int> (destinations.size()));
    }
    notify();
}

void OSCThread::removeSendDestination (const juce::String& address, std::uint16_t port)
{
    // Only this (the message) thread changes the list, so it can be searched without the lock.
    const auto wanted = address.toStdString();
    const auto found = std::find_if (destinations.begin(), destinations.end(), [&] (const auto& destination)
    {
        return destination.socket->getAddress() == wanted && destination.socket->getPort() == port;
    });
    if (found == destinations.end())
        return;

    Destination removed;
    {
        const juce::ScopedLock lock (destinationLock);
        removed = std::move (*found);
        destinations.erase (found);
        destinationCount.store (static_cast<int> (destinations.size()));
    }
}

void OSCThread::setSendPort (int index, std::uint16_t port)
{
    const juce::ScopedLock lock (destinationLock);
    if (juce::isPositiveAndBelow (index, static_cast<int> (destinations.size())))
        destinations[static_cast<size_t> (index)].socket->setPort (port);
}

void OSCThread::setSendAddres (int index, const juce::String& address)
{
    if (! juce::isPositiveAndBelow (index, static_cast<int> (destinations.size())))
        return;
    // Until the new name resolves, this destination gets nothing; the others carry on.
    auto resolved = resolver->resolve (address.toStdString());
    const juce::ScopedLock lock (destinationLock);
    auto& destination = destinations[static_cast<size_t> (index)];
    destination.socket->setAddress (address.toStdString());
    destination.address = std::move (resolved);
}

bool OSCThread::isResolved (int destinationIndex) const
{
    // Only this (the message) thread changes the list; the answer itself is atomic.
    if (! juce::isPositiveAndBelow (destinationIndex, static_cast<int> (destinations.size())))
        return false;
    std::uint32_t address = 0;
    return destinations[static_cast<size_t> (destinationIndex)].address->get (address);
}

std::vector<std::pair<juce::String, std::uint16_t>> OSCThread::getSendDestinations() const
{
    std::vector<std::pair<juce::String, std::uint16_t>> result;
    for (const auto& destination : destinations)
        result.emplace_back (juce::String (destination.socket->getAddress()), destination.socket->getPort());
    return result;
}

void OSCThread::setListenPort (std::uint16_t port)
{
    {
        const juce::ScopedLock lock (destinationLock);
        listenSocket.setPort (port);
        bindListenSocket();
        bindGeneration.fetch_add (1);
    }
    // A wait for a datagram already under way watches the old socket until its time-out; a
    // thread asleep for want of a bound port wakes on notify.
    notify();
}

std::vector<OSCThread::DestinationTraffic> OSCThread::getDestinationTraffic() const
{
    // Only this (the message) thread changes the list; the counters themselves are atomic.
    std::vector<DestinationTraffic> traffic;
    traffic.reserve (destinations.size());
    for (const auto& destination : destinations)
        traffic.push_back ({ destination.id, destination.counters->sent.load (std::memory_order_relaxed),
                             destination.counters->failed.load (std::memory_order_relaxed) });
    return traffic;
}

MonitorQueue& OSCThread::startMonitoring()
{
    if (monitorQueue == nullptr)
        monitorQueue = std::make_unique<MonitorQueue> (monitorQueueBytes);
    // Nothing is pushed while the monitor is off, so this side may empty what an earlier
    // monitor left behind.
    MonitorQueue::Arrival arrival;
    std::vector<char> stale;
    if (monitorTarget.load() == nullptr)
        while (monitorQueue->pop (arrival, stale)) {}
    {
        const juce::ScopedLock lock (destinationLock);
        monitorTarget.store (monitorQueue.get());
    }
    notify();
    return *monitorQueue;
}

void OSCThread::stopMonitoring()
{
    const juce::ScopedLock lock (destinationLock);
    monitorTarget.store (nullptr);
}

void OSCThread::run()
{
    // The system keeps 15 bytes of a thread's name; the whole one would not be set at all.
    setCurrentThreadName (getThreadName().substring (0, 15));

    while (! threadShouldExit())
    {
        // An unbound socket never becomes readable: sleep until the port is set again or a stop.
        if (! listening.load())
        {
            wait (-1);
            continue;
        }

        // Without a destination (or a monitor) the socket is left alone, so what arrives waits in
        // its queue until the first destination is added; so does what was already taken.
        if (destinationCount.load() == 0 && monitorTarget.load() == nullptr)
        {
            wait (idleWaitMilliseconds);
            continue;
        }

        if (pending == 0)
        {
            // Wait for a datagram, without the lock, and take what has come: one system call, as
            // a bare receive would be. The wait ends after idleWaitMilliseconds, so a rebound
            // socket is watched from then on, or at once on a stop.
            pendingBind = bindGeneration.load();
            const int take = datagramsToTake();
            const int count = listenSocket.receiveBurst (slots, take, true);
            noteTaken (take, count);
            // A stop ends the wait with what looks like empty datagrams: none of them is sent.
            if (threadShouldExit())
                break;
            if (count < 0)
            {
                wait (idleWaitMilliseconds);
                continue;
            }
            pending = count;
        }
        if (pending > 0)
            forwardBurst();
    }
}

int OSCThread::datagramsToTake()
{
    // Light traffic is taken a datagram at a time: a burst call costs a second look at the queue
    // on every wake-up, which is most of what forwarding one datagram adds to a bare receive and
    // send. Every so often a burst call shows whether datagrams have started to queue up.
    if (! takingBursts && ++singlesSinceBurst < burstProbeInterval)
        return 1;
    singlesSinceBurst = 0;
    return burstSize;
}

void OSCThread::noteTaken (int asked, int taken)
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

void OSCThread::forwardBurst()
{
    // One lock for the whole burst, sent with one call per destination.
    const juce::ScopedLock lock (destinationLock);
    auto* const monitor = monitorTarget.load (std::memory_order_relaxed);
    // The last destination went while the burst came in: it waits for the next one.
    if (destinations.empty() && monitor == nullptr)
        return;

    const int count = pending;
    pending = 0;
    // Taken from a socket that has since been rebound: dropped, as what waited in it was.
    if (pendingBind != bindGeneration.load())
        return;
    if (monitor != nullptr)
    {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds> (
                             std::chrono::system_clock::now().time_since_epoch()).count();
        for (int i = 0; i < count; ++i)
            monitor->push ({ now, slots[i].senderAddress, slots[i].senderPort, slots[i].length }, slots[i].data);
    }

    // Counted once the monitor has them, so a reader that sees the count finds them queued.
    const bool counted = counting.load (std::memory_order_relaxed);
    if (counted)
        received.fetch_add (static_cast<std::uint64_t> (count), std::memory_order_release);

    for (const auto& destination : destinations)
    {
        std::uint32_t address = 0;
        if (! destination.address->get (address))
        {
            // Not resolved (yet): nothing goes there.
            if (counted)
                destination.counters->failed.fetch_add (static_cast<std::uint64_t> (count), std::memory_order_relaxed);
            continue;
        }
        const auto result = destination.socket->sendBurst (slots, count, address);
        if (counted)
        {
            destination.counters->sent.fetch_add (static_cast<std::uint64_t> (result.sent), std::memory_order_relaxed);
            if (result.failed > 0)
                destination.counters->failed.fetch_add (static_cast<std::uint64_t> (result.failed), std::memory_order_relaxed);
        }
    }
}

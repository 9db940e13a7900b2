#include "OSCThread.h"

#include <algorithm>

namespace
{
    // Longest sleep of an idle pass; a stop or a change wakes the thread sooner.
    constexpr int idleWaitMilliseconds = 50;

    // A burst is forwarded under one wait and one lock, which keeps the cost per datagram near
    // that of a bare receive-and-send loop; the bound keeps a bookkeeping call's wait short.
    constexpr int maxDatagramsPerCycle = 16;
}

OSCThread::OSCThread (std::uint16_t listenPort, std::shared_ptr<HostResolver> resolver_)
    : juce::Thread ("VARDEN OSC Thread"),
      resolver (resolver_ != nullptr ? std::move (resolver_) : std::make_shared<HostResolver>())
{
    // A relay delivers what it received: whole datagrams, with room for a burst while the thread
    // is busy sending (losses under load were all the kernel's queue overflowing).
    listenSocket.setReceiveLimit (maxDatagramSize);
    listenSocket.setReceiveQueueBytes (listenQueueBytes);
    listenSocket.setPort (listenPort);
    bindListenSocket();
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
    wakeUp.signal();
    notify();
}

void OSCThread::addSendDestination (const juce::String& address, std::uint16_t port)
{
    // Resolved before the lock is taken; a name resolves later, on the resolver's thread.
    auto resolved = resolver->resolve (address.toStdString());
    {
        const juce::ScopedLock lock (destinationLock);
        destinations.push_back ({ std::make_unique<UDPSocket> (address.toStdString(), port), std::move (resolved) });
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
    }
    // A wait already under way still watches the old socket; a thread asleep for want of a
    // bound port wakes on notify.
    wakeUp.signal();
    notify();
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

        // Without a destination the socket is left alone, so what arrives waits in its queue
        // until the first destination is added.
        if (destinationCount.load() == 0)
        {
            wait (idleWaitMilliseconds);
            continue;
        }

        // Sleep until a datagram is waiting; the lock is free meanwhile.
        const auto waited = listenSocket.waitForData (idleWaitMilliseconds, &wakeUp);
        if (waited == UDPSocket::WaitResult::failed)
        {
            wait (idleWaitMilliseconds);
            continue;
        }
        if (waited != UDPSocket::WaitResult::readable)
            continue;

        const juce::ScopedLock lock (destinationLock);
        if (destinations.empty())
            continue;

        for (int taken = 0; taken < maxDatagramsPerCycle; ++taken)
        {
            // Empty datagrams are datagrams too.
            const char* data = nullptr;
            const int length = listenSocket.receiveWaiting (data);
            if (length < 0)
                break;
            for (const auto& destination : destinations)
            {
                std::uint32_t address = 0;
                if (destination.address->get (address))
                    destination.socket->sendData (data, length, address);
            }
        }
    }
}

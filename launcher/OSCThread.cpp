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

OSCThread::OSCThread (std::uint16_t listenPort)
    : juce::Thread ("VARDEN OSC Thread")
{
    listenSocket.setPort (listenPort);
    listenSocket.bindSocket (false);
    startThread();
}

OSCThread::~OSCThread()
{
    requestStop();
    stopThread (1000);
}

void OSCThread::requestStop()
{
    signalThreadShouldExit();
    wakeUp.signal();
    notify();
}

void OSCThread::addSendDestination (const juce::String& address, std::uint16_t port)
{
    {
        const juce::ScopedLock lock (destinationLock);
        destinations.push_back (std::make_unique<UDPSocket> (address.toStdString(), port));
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
        return destination->getAddress() == wanted && destination->getPort() == port;
    });
    if (found == destinations.end())
        return;

    std::unique_ptr<UDPSocket> removed;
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
        destinations[static_cast<size_t> (index)]->setPort (port);
}

void OSCThread::setSendAddres (int index, const juce::String& address)
{
    const juce::ScopedLock lock (destinationLock);
    if (juce::isPositiveAndBelow (index, static_cast<int> (destinations.size())))
        destinations[static_cast<size_t> (index)]->setAddress (address.toStdString());
}

std::vector<std::pair<juce::String, std::uint16_t>> OSCThread::getSendDestinations() const
{
    std::vector<std::pair<juce::String, std::uint16_t>> result;
    for (const auto& destination : destinations)
        result.emplace_back (juce::String (destination->getAddress()), destination->getPort());
    return result;
}

void OSCThread::setListenPort (std::uint16_t port)
{
    {
        const juce::ScopedLock lock (destinationLock);
        listenSocket.setPort (port);
        listenSocket.bindSocket (false);
    }
    // A wait already under way still watches the old socket.
    wakeUp.signal();
}

void OSCThread::run()
{
    // The system keeps 15 bytes of a thread's name; the whole one would not be set at all.
    setCurrentThreadName (getThreadName().substring (0, 15));

    while (! threadShouldExit())
    {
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
            int length = 0;
            const char* data = listenSocket.getData (length);
            if (length <= 0)
                break;
            for (const auto& destination : destinations)
                destination->sendData (data, length);
        }
    }
}

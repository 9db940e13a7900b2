#pragma once

#include "network/SocketWakeUp.h"
#include "network/UDPSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/** Forwards every datagram that arrives on one listen port, byte for byte, to each destination in
    the order the destinations were added.

    Threads: the public operations belong to the message thread; run() belongs to the thread
    "VARDEN OSC Thread". destinationLock guards listenSocket's reads and rebinds and the
    destinations; only the message thread changes them. */
class OSCThread : public juce::Thread
{
public:
    /** Binds the listen port on every interface and starts forwarding. */
    explicit OSCThread (std::uint16_t listenPort);

    /** Stops the thread (waiting up to a second), then closes every socket. */
    ~OSCThread() override;

    void addSendDestination (const juce::String& address, std::uint16_t port);

    /** Removes the first destination with this address and port, if there is one. */
    void removeSendDestination (const juce::String& address, std::uint16_t port);

    void setSendPort (int index, std::uint16_t port);
    void setSendAddres (int index, const juce::String& address);

    /** Moves the listen socket to another port; what was queued on the old one is dropped. */
    void setListenPort (std::uint16_t port);

    /** The port the listen socket was asked for. */
    std::uint16_t getListenPort() const { return listenSocket.getPort(); }

    /** The port the listen socket is bound to (the system's pick for port 0), or 0 when unbound. */
    std::uint16_t getBoundListenPort() const { return listenSocket.getBoundPort(); }

    int getNumDestinations() const { return destinationCount.load(); }

    /** The destinations as address and port, in forwarding order. Message thread only: it is the
        one thread that changes them, so it reads them without the lock. */
    std::vector<std::pair<juce::String, std::uint16_t>> getSendDestinations() const;

    /** Asks the thread to finish and wakes it, without waiting; lets several threads stop at once. */
    void requestStop();

    void run() override;

private:
    UDPSocket listenSocket;
    std::vector<std::unique_ptr<UDPSocket>> destinations;
    // Read without the lock by the forwarding thread to decide whether to look at the socket.
    std::atomic<int> destinationCount { 0 };
    // Wakes the forwarding thread from its wait on the socket: to stop, or to watch a rebound socket.
    SocketWakeUp wakeUp;
    juce::CriticalSection destinationLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCThread)
};

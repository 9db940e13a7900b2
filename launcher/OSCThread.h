#pragma once

#include "HostResolver.h"
#include "MonitorQueue.h"
#include "network/UDPSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/** Forwards every datagram that arrives on one listen port, byte for byte, to each destination in
    the order the destinations were added. Datagrams go in bursts: what has arrived when the
    thread wakes is taken with one call and sent to each destination in turn with one call, so
    every destination gets them in arrival order, the first-added destination first.

    Destinations named by a host name are sent to once the name has resolved: the look-up runs
    on the resolver's threads, never under destinationLock nor on the message thread.

    Threads: the public operations belong to the message thread; run() belongs to the thread
    "VARDEN OSC Thread". destinationLock guards listenSocket's rebinds and the destinations; only
    the message thread changes them. The forwarding thread waits for datagrams without the lock
    (a rebind keeps the socket's descriptor) and takes it once per burst to send. */
class OSCThread : public juce::Thread
{
public:
    /** Whole datagrams up to this size are forwarded; the queue holds a burst of them. */
    static constexpr int maxDatagramSize = UDPSocket::maxUdpPayload;
    static constexpr int listenQueueBytes = 4 << 20;

    /** Binds the listen port on every interface and starts forwarding. Destination host names
        go to resolver (a private one asking the system's resolver when none is given). */
    explicit OSCThread (std::uint16_t listenPort, std::shared_ptr<HostResolver> resolver = nullptr);

    /** Stops the thread, then closes every socket. The stop waits for the thread to finish its
        pass (a moment: nothing in it waits for a name server) and never kills it. */
    ~OSCThread() override;

    void addSendDestination (const juce::String& address, std::uint16_t port);

    /** Removes the first destination with this address and port, if there is one. */
    void removeSendDestination (const juce::String& address, std::uint16_t port);

    void setSendPort (int index, std::uint16_t port);
    void setSendAddres (int index, const juce::String& address);

    /** Moves the listen socket to another port; what was queued on the old one is dropped. */
    void setListenPort (std::uint16_t port);

    /** Whether the listen port is bound. When it is not, the thread sleeps until the port is set
        again; getListenError() gives the system's error number. */
    bool isListening() const { return listening.load(); }
    int getListenError() const { return listenSocket.getBindError(); }

    /** The port the listen socket was asked for. */
    std::uint16_t getListenPort() const { return listenSocket.getPort(); }

    /** The port the listen socket is bound to (the system's pick for port 0), or 0 when unbound. */
    std::uint16_t getBoundListenPort() const { return listenSocket.getBoundPort(); }

    int getNumDestinations() const { return destinationCount.load(); }

    /** The destinations as address and port, in forwarding order. Message thread only: it is the
        one thread that changes them, so it reads them without the lock. */
    std::vector<std::pair<juce::String, std::uint16_t>> getSendDestinations() const;

    /** Whether destination index has an address to send to: false while its host name is being
        looked up, and for good when the name does not resolve. */
    bool isResolved (int destinationIndex) const;

    // Traffic. The forwarding thread only bumps relaxed atomic counters; the message thread reads
    // them when it likes.

    /** Datagrams taken from the listen socket so far. */
    std::uint64_t getReceivedCount() const { return received.load (std::memory_order_acquire); }

    /** What was sent to one destination so far. A destination keeps its id while it exists; one
        added later gets a new id, even for the same address and port. */
    struct DestinationTraffic
    {
        std::uint64_t id = 0;
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;  // refused, bounced or not resolved
    };
    /** The destinations' counters in forwarding order. Message thread only. */
    std::vector<DestinationTraffic> getDestinationTraffic() const;

    /** Counting is on from the start; off, the loop bumps nothing (for measuring what it costs). */
    void setCountingTraffic (bool shouldCount) { counting.store (shouldCount, std::memory_order_relaxed); }

    // The message monitor. While it is on, every datagram taken from the socket is also copied
    // into a queue the message thread reads; when that queue is full the copy is dropped and
    // counted, and forwarding goes on regardless. While it is on, a port without destinations
    // reads its socket too, so the monitor sees what arrives.

    /** Turns the monitor on and returns its queue, emptied; it lives as long as this thread. */
    MonitorQueue& startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return monitorTarget.load() != nullptr; }

    static constexpr std::size_t monitorQueueBytes = 1 << 20;

    /** Asks the thread to finish and wakes it, without waiting; lets several threads stop at once. */
    void requestStop();

    void run() override;

private:
    struct Counters
    {
        std::atomic<std::uint64_t> sent { 0 };
        std::atomic<std::uint64_t> failed { 0 };
    };

    struct Destination
    {
        std::unique_ptr<UDPSocket> socket;  // the address text and port as the user gave them
        std::shared_ptr<const HostResolver::Answer> address;  // what that text resolved to
        std::unique_ptr<Counters> counters;  // apart, so they stay put when the list moves
        std::uint64_t id = 0;
    };

    /** One burst: received into the slots, copied to the monitor, sent to each destination. */
    void forwardBurst();

    // Datagrams taken per wait and lock. The sends go per destination, a burst at a time.
    static constexpr int burstSize = 32;

    /** How many datagrams the next receive asks for: one while traffic is light, else a burst. */
    int datagramsToTake();
    /** Learns from a receive that asked for that many whether traffic is light or queuing up. */
    void noteTaken (int asked, int taken);
    void bindListenSocket();

    std::shared_ptr<HostResolver> resolver;
    UDPSocket listenSocket;
    std::atomic<bool> listening { false };
    std::vector<Destination> destinations;
    // Read without the lock by the forwarding thread to decide whether to look at the socket.
    std::atomic<int> destinationCount { 0 };
    juce::CriticalSection destinationLock;

    // The burst's buffers: room for burstSize whole datagrams, made once, and how many of them
    // hold datagrams taken but not yet forwarded. Forwarding thread only.
    std::unique_ptr<char[]> burstStorage;
    UDPSocket::BurstSlot slots[burstSize];
    int pending = 0;
    // Whether the thread takes bursts or single datagrams, and what that choice is based on.
    // Forwarding thread only.
    static constexpr int burstProbeInterval = 8;
    static constexpr int loneBurstsBeforeSingles = 4;
    bool takingBursts = true;
    int singlesSinceBurst = 0;
    int loneBursts = 0;
    std::uint32_t pendingBind = 0;  // the bindGeneration they were taken under
    // Counts rebinds, so datagrams taken from the socket before one are known and dropped.
    std::atomic<std::uint32_t> bindGeneration { 0 };

    std::atomic<std::uint64_t> received { 0 };
    std::atomic<bool> counting { true };
    // Ids are unique across all threads, so the Patcher can tell every destination apart.
    static std::atomic<std::uint64_t> nextDestinationId;

    // Made by the message thread on the first startMonitoring; set and cleared under
    // destinationLock, read under it by the forwarding thread (and without it only to decide
    // whether to read an unwired socket).
    std::unique_ptr<MonitorQueue> monitorQueue;
    std::atomic<MonitorQueue*> monitorTarget { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCThread)
};

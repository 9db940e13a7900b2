#pragma once

#include "forwarding/boxes/ReconnectBackOff.h"
#include "forwarding/boxes/SendBox.h"

#include "network/TCPConnection.h"

#include <atomic>
#include <mutex>
#include <vector>

/** A send box that keeps one TCP connection to its address and port and sends each packet on it
    as a frame (OSC 1.0's size prefix, or SLIP). It connects as soon as it is started and,
    whenever the peer goes away or refuses, tries again after the back-off's wait. What is sent
    while it is down fails: nothing is queued for later. A packet the peer is not ready for waits
    in the connection's queue and counts on its wire as sent once the system has taken all of its
    frame, or as failed when the connection goes first. */
class TcpClientBox : public SendBox, private EventLoop::Handler, private EventLoop::Timer
{
public:
    using Clock = EventLoop::Clock;

    explicit TcpClientBox (Framing framing_) : framing (framing_), connection (framing_) {}

    std::unique_ptr<WireIn> makeWireIn (const Target& target, int& error) override;
    void start (EventLoop& loop, const Target& target) override;
    void stop (EventLoop& loop) override;
    void retarget (EventLoop& loop, const Target& target) override;
    Result send (WireIn& wire, const Packet* packets, int count) override;
    void forgetWire (WireIn& wire) override;

    bool isConnected() const override { return up.load (std::memory_order_acquire); }
    bool connectsToOnePeer() const override { return true; }
    juce::String describeProblem (const juce::String& quotedAddress) const override;
    juce::String describeWay() const override;

private:
    /** About this much of what the peer sends back is read before the others get their turn. */
    static constexpr int readBudget = 256 * 1024;
    /** The most runs of frames from one wire after another that wait in the queue at once. */
    static constexpr int maxQueuedRuns = 4096;

    /** Frames in the queue one after another from one wire, not yet all taken by the system. */
    struct Run
    {
        WireIn* wire = nullptr;  // null once the wire has gone
        std::uint32_t frames = 0;
    };

    void handleEvents (std::uint32_t events) override;
    void timerFired (Clock::time_point now) override;

    void connect();
    void connected();
    void lost();
    void close();
    void retryLater();
    void updateWrites();
    void setReason (const std::string& text);
    /** Whether a frame from wire can be noted in the runs. */
    bool canQueue (const WireIn& wire) const;
    void noteQueued (WireIn& wire);
    /** Counts as sent, on their wires, the frames the system has taken since. */
    void countWritten();
    /** Counts as failed, on their wires, the frames still queued: the connection took them along. */
    void countThrownAway();

    const Framing framing;

    // Forwarding thread.
    EventLoop* loop = nullptr;
    TCPConnection connection;
    std::shared_ptr<const HostResolver::Answer> address;
    std::uint16_t port = 0;
    bool watched = false;
    bool watchingWrites = false;
    ReconnectBackOff backOff;
    std::vector<Run> runs = std::vector<Run> (maxQueuedRuns);  // a ring, the oldest at firstRun
    int firstRun = 0;
    int runCount = 0;
    std::uint64_t framesCounted = 0;  // the connection's frames written, as counted on the wires

    // Read by any thread.
    std::atomic<bool> up { false };
    mutable std::mutex reasonLock;
    std::string reason;  // why the last connection failed or ended, in the system's words
};

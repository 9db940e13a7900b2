#pragma once

#include "forwarding/CaptureFile.h"

#include "network/UDPSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

/** Sends the UDP datagrams of a capture file to one destination, on a thread of its own, with
    the spacing they were captured with (scaled by a speed), or as fast as they go; once, or over
    and over.

    Threads: every operation belongs to the owning thread, except the counters, which may be read
    anywhere. The replay thread alone sends. */
class CaptureReplayer
{
public:
    struct Settings
    {
        juce::File file;
        std::uint16_t port = 0;  // take only datagrams to or from this port; 0 takes every one
        double speed = 1.0;      // from minSpeed to maxSpeed; asFastAsPossible sends without waiting
        bool loop = false;
    };

    static constexpr double minSpeed = 0.25;
    static constexpr double maxSpeed = 8.0;
    static constexpr double asFastAsPossible = 0.0;
    /** When looping, the wait between the last datagram and the first again, for a file of one
        datagram (longer files wait their mean spacing). */
    static constexpr std::int64_t loneDatagramGapMicroseconds = 1000000;

    /** Reads the file (CaptureFile::read). Returns null with a message for the user when it cannot
        be replayed or the speed is out of range; warning tells of a damaged end, whose whole
        records before are still replayed. Sends nothing until start(). */
    static std::unique_ptr<CaptureReplayer> open (const Settings& settings, juce::String& error, juce::String& warning);

    /** Stops the replay. */
    ~CaptureReplayer();

    /** Sends to address (dotted IPv4 text or a host name) and port, from the first datagram;
        a replay under way is stopped and begun again. False with a message when the address does
        not resolve. */
    bool start (const juce::String& address, std::uint16_t port, juce::String& error);
    /** Ends the replay; returns once nothing more will be sent. */
    void stop();

    const Settings& getSettings() const { return settings; }
    const CaptureFile::Contents& getContents() const { return contents; }

    /** Datagrams sent since start(), over all passes. */
    std::uint64_t getSent() const { return sent.load (std::memory_order_relaxed); }
    std::uint64_t getFailed() const { return failed.load (std::memory_order_relaxed); }
    /** Whether a replay has run its course (a looping one never does). */
    bool isFinished() const { return finished.load (std::memory_order_acquire); }
    bool isRunning() const { return thread.joinable() && ! isFinished(); }

    /** When datagram i of a pass is due, counted from the pass's start, at the replay's speed. */
    static std::chrono::microseconds dueAfter (const CaptureFile::Contents&, std::size_t i, double speed);

private:
    CaptureReplayer (const Settings&, CaptureFile::Contents&&);
    void run (std::uint32_t address, std::uint16_t port);
    /** Waits until time, or for stop(); false when stopped. */
    bool waitUntil (std::chrono::steady_clock::time_point time);

    const Settings settings;
    const CaptureFile::Contents contents;

    std::atomic<std::uint64_t> sent { 0 };
    std::atomic<std::uint64_t> failed { 0 };
    std::atomic<bool> finished { false };

    std::mutex lock;  // guards stopping
    std::condition_variable wake;
    std::atomic<bool> stopping { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (CaptureReplayer)
};

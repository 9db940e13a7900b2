#pragma once

#include "forwarding/CaptureFile.h"

#include "network/UDPSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

/** Plays the UDP datagrams of a capture file with the spacing they were captured with (scaled by
    a speed), or as fast as they go; once, or over and over.

    The replayer has no thread of its own: the thread that drives it (the engine's loop) calls
    takeDue() with the time, takes the records due by then and is told when the next one is due.
    For callers without such a loop, start (address, port, error) runs a small thread that drives
    it and sends each record on a UDP socket.

    Threads: start (now), stop() and takeDue() belong to the thread that drives the replay;
    start (address, port, error) and the destructor to the owning thread. The counters,
    isFinished() and isRunning() may be read anywhere. */
class CaptureReplayer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        juce::File file;
        std::uint16_t port = 0;  // take only datagrams to or from this port; 0 takes every one
        double speed = 1.0;      // from minSpeed to maxSpeed; asFastAsPossible sends without waiting
        bool loop = false;
    };

    /** One datagram as the capture holds it; data stays valid as long as the replayer. */
    struct Record
    {
        const char* data;
        int length;
        std::uint16_t sourcePort;
        std::uint16_t destinationPort;
    };

    static constexpr double minSpeed = 0.25;
    static constexpr double maxSpeed = 8.0;
    static constexpr double asFastAsPossible = 0.0;
    /** When looping, the wait between the last datagram and the first again, for a file of one
        datagram, or of datagrams that all carry the same time (longer files wait their mean
        spacing), at speed 1. */
    static constexpr std::int64_t loneDatagramGapMicroseconds = 1000000;
    /** A longer gap between two datagrams (a clock set in the middle of a capture, or a damaged
        time) is replayed as this long, at speed 1. */
    static constexpr std::int64_t maxGapMicroseconds = std::int64_t (86400) * 1000000;

    /** Reads the file (CaptureFile::read). Returns null with a message for the user when it cannot
        be replayed or the speed is out of range; warning tells of a damaged end (whose whole
        records before are still replayed) and of times that are not replayed as they stand.
        Plays nothing until started. */
    static std::unique_ptr<CaptureReplayer> open (const Settings& settings, juce::String& error, juce::String& warning);

    /** Stops the replay. */
    ~CaptureReplayer();

    /** Begins the replay at now, from the first record (again, if it was playing). */
    void start (Clock::time_point now);
    /** Ends the replay: takeDue() hands over nothing more. A thread started by
        start (address, port, error) has ended when this returns. */
    void stop();

    /** Hands each record due by now to take, in order, at most maxRecords of them. Returns when
        the next one is due (now or earlier when more are due already), or
        Clock::time_point::max() once the replay has finished or is stopped. As fast as possible,
        every record is due at once: maxRecords bounds how many one call hands over. */
    Clock::time_point takeDue (Clock::time_point now, int maxRecords, const std::function<void (const Record&)>& take);

    /** Sends to address (dotted IPv4 text or a host name) and port on a thread of its own, from
        the first datagram; a replay under way is stopped and begun again. False with a message
        when the address does not resolve. */
    bool start (const juce::String& address, std::uint16_t port, juce::String& error);

    const Settings& getSettings() const { return settings; }
    const CaptureFile::Contents& getContents() const { return contents; }

    /** Datagrams handed over since the replay was started, over all passes, less those the
        thread of start (address, port, error) could not send. */
    std::uint64_t getSent() const
    {
        const auto notSent = failed.load (std::memory_order_acquire);
        return sent.load (std::memory_order_acquire) - notSent;
    }
    /** Datagrams the thread of start (address, port, error) could not send. */
    std::uint64_t getFailed() const { return failed.load (std::memory_order_relaxed); }
    /** Whether a replay has run its course (a looping one never does). */
    bool isFinished() const { return finished.load (std::memory_order_acquire); }
    /** Whether it was started and has neither finished nor been stopped. */
    bool isRunning() const { return running.load (std::memory_order_acquire); }

private:
    CaptureReplayer (const Settings&, CaptureFile::Contents&&);
    /** The wait before record i of a pass, in capture time: records that step back in time go
        with the one before, and no wait is longer than maxGapMicroseconds. highWater is the
        latest time of the pass so far, and moves on to record i's. */
    std::int64_t gapBefore (std::size_t i, std::int64_t& highWater) const;
    /** Tells of the gaps that are not replayed as they stand; sets the wait between passes. */
    juce::String measurePasses();
    /** Moves on to the record after the one just taken; false once the replay has finished. */
    bool advance();
    /** t plus a capture-time wait at the replay's speed, never past the end of time. */
    Clock::time_point after (Clock::time_point t, std::int64_t microseconds) const;
    void stopThread();
    void run (std::uint32_t address, std::uint16_t port);

    const Settings settings;
    const CaptureFile::Contents contents;

    std::int64_t passGapMicroseconds = loneDatagramGapMicroseconds;  // between the last record and the first again

    // The driving thread's.
    std::size_t next = 0;               // the record taken next
    Clock::time_point nextDue;
    std::int64_t highWater = 0;         // the latest capture time of the pass so far

    std::atomic<std::uint64_t> sent { 0 };
    std::atomic<std::uint64_t> failed { 0 };
    std::atomic<bool> finished { false };
    std::atomic<bool> running { false };

    // The thread of start (address, port, error).
    std::mutex lock;  // guards stopping
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (CaptureReplayer)
};

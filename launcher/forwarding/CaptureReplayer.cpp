/*
 * Plays the UDP payloads of one capture back to a single destination from a thread of its own.
 * open() checks the speed and reads the whole capture into memory, so the thread later works from
 * data that no longer changes. start() resolves the destination, ends any replay under way, resets
 * the counters and launches run(), which sends the datagrams in file order, either timed or
 * without waiting. The owning thread and the replay thread share only atomics and the wake-up, and
 * stop() cuts a wait short before it joins.
 */
#include "forwarding/CaptureReplayer.h"

#include <pthread.h>

std::unique_ptr<CaptureReplayer> CaptureReplayer::open (const Settings& settings, juce::String& error, juce::String& warning)
{
    // Written as a negated range test so that a NaN speed, for which both comparisons are false,
    // is refused too.
    if (settings.speed != asFastAsPossible && ! (settings.speed >= minSpeed && settings.speed <= maxSpeed))
    {
        error = "A replay's speed is from 0.25 to 8 times, or as fast as possible, not " + juce::String (settings.speed) + ".";
        return nullptr;
    }
    CaptureFile::Contents contents;
    if (! CaptureFile::read (settings.file, settings.port, contents, error))
        return nullptr;
    warning = contents.warning;
    return std::unique_ptr<CaptureReplayer> (new CaptureReplayer (settings, std::move (contents)));
}

CaptureReplayer::CaptureReplayer (const Settings& settings_, CaptureFile::Contents&& contents_)
    : settings (settings_), contents (std::move (contents_))
{
}

CaptureReplayer::~CaptureReplayer()
{
    stop();
}

bool CaptureReplayer::start (const juce::String& addressText, std::uint16_t port, juce::String& error)
{
    std::uint32_t address = 0;
    if (! UDPSocket::resolveAddress (addressText.trim().toStdString(), address))
    {
        error = "\"" + addressText + "\" cannot be resolved to an IPv4 address to replay to.";
        return false;
    }
    if (port == 0)
    {
        error = "Port 0 reaches nobody: there is nowhere to replay to.";
        return false;
    }
    // Only after the address and port have passed, so a refused start() leaves a running replay
    // alone. The old thread must be joined before stopping is cleared, or it could miss its order
    // to end.
    stop();
    stopping.store (false);
    finished.store (false);
    sent.store (0);
    failed.store (0);
    thread = std::thread ([this, address, port] { run (address, port); });
    return true;
}

void CaptureReplayer::stop()
{
    {
        // Without the lock the flag could change between waitUntil()'s check and its sleep, and
        // the notification would be lost.
        const std::lock_guard<std::mutex> guard (lock);
        stopping.store (true);
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

std::chrono::microseconds CaptureReplayer::dueAfter (const CaptureFile::Contents& contents, std::size_t i, double speed)
{
    const auto& all = contents.datagrams;
    // Records merged from several interfaces may step back in time; they go at once then.
    const auto offset = std::max<std::int64_t> (0, all[i].microseconds - all.front().microseconds);
    // A datagram captured 3 s after the first is due at 1.5 s when the speed is 2. The speed must
    // not be asFastAsPossible, which is zero.
    return std::chrono::microseconds (static_cast<std::int64_t> (static_cast<double> (offset) / speed));
}

bool CaptureReplayer::waitUntil (std::chrono::steady_clock::time_point time)
{
    std::unique_lock<std::mutex> guard (lock);
    // A time already past returns at once, so a late replay catches up without sleeping.
    return ! wake.wait_until (guard, time, [this] { return stopping.load(); });
}

void CaptureReplayer::run (std::uint32_t address, std::uint16_t port)
{
    pthread_setname_np (pthread_self(), "VARDEN Replay");
    UDPSocket socket ("", port);
    const auto& all = contents.datagrams;
    const bool timed = settings.speed != asFastAsPossible;

    // The mean spacing separates the last datagram of a pass from the first of the next.
    const auto span = std::max<std::int64_t> (0, all.back().microseconds - all.front().microseconds);
    const auto gap = all.size() > 1 ? span / static_cast<std::int64_t> (all.size() - 1) : loneDatagramGapMicroseconds;

    auto passStart = std::chrono::steady_clock::now();
    std::int64_t last = 0;
    bool first = true;
    do
    {
        for (std::size_t i = 0; i < all.size(); ++i)
        {
            if (timed && first)
            {
                // The first datagram goes at once and sets the clock, however long the thread
                // took to start.
                passStart = std::chrono::steady_clock::now();
                first = false;
            }
            else if (timed)
            {
                // Each datagram is due at its time from the pass's start, so waits never add up.
                auto due = dueAfter (contents, i, settings.speed);
                // Keeps due times from running backwards within a pass: 0, 5 and 3 ms become 0, 5
                // and 5. It also leaves the latest due time in last for the end of the pass.
                due = std::max (due, std::chrono::microseconds (last));
                last = due.count();
                if (! waitUntil (passStart + due))
                    return;
            }
            else if (stopping.load (std::memory_order_relaxed))
            {
                return;
            }
            const auto& d = all[i];
            if (socket.sendData (contents.payload (d), d.length, address) == d.length)
                sent.fetch_add (1, std::memory_order_relaxed);
            else
                failed.fetch_add (1, std::memory_order_relaxed);
        }
        // Datagrams at 0, 1 and 3 s have a gap of 1.5 s; at speed 2 the pass ends at 1.5 s and the
        // next begins 0.75 s later, at 2.25 s.
        if (timed)
            passStart += std::chrono::microseconds (last + static_cast<std::int64_t> (static_cast<double> (gap) / settings.speed));
        last = 0;
    }
    while (settings.loop);
    // Reached only when the datagrams run out; a stopped replay returns earlier and leaves this
    // false.
    finished.store (true, std::memory_order_release);
}

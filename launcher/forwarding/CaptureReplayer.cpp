#include "forwarding/CaptureReplayer.h"

#include <pthread.h>

#include <cmath>

std::unique_ptr<CaptureReplayer> CaptureReplayer::open (const Settings& settings, juce::String& error, juce::String& warning)
{
    if (settings.speed != asFastAsPossible && ! (settings.speed >= minSpeed && settings.speed <= maxSpeed))
    {
        error = "A replay's speed is from 0.25 to 8 times, or as fast as possible, not " + juce::String (settings.speed) + ".";
        return nullptr;
    }
    CaptureFile::Contents contents;
    if (! CaptureFile::read (settings.file, settings.port, contents, error))
        return nullptr;
    std::unique_ptr<CaptureReplayer> replayer (new CaptureReplayer (settings, std::move (contents)));
    warning = replayer->contents.warning;
    if (const auto gaps = replayer->measurePasses(); gaps.isNotEmpty())
        warning << (warning.isEmpty() ? "" : " ") << gaps;
    return replayer;
}

CaptureReplayer::CaptureReplayer (const Settings& settings_, CaptureFile::Contents&& contents_)
    : settings (settings_), contents (std::move (contents_))
{
}

namespace
{
    juce::String describeWait (std::int64_t microseconds)
    {
        const auto days = microseconds / CaptureReplayer::maxGapMicroseconds;
        const auto years = static_cast<std::int64_t> (static_cast<double> (days) / 365.25);
        if (years >= 1)
            return juce::String (years) + (years == 1 ? " year" : " years");
        return juce::String (days) + (days == 1 ? " day" : " days");
    }
}

std::int64_t CaptureReplayer::gapBefore (std::size_t i, std::int64_t& latest) const
{
    const auto time = contents.datagrams[i].microseconds;
    if (time <= latest)
        return 0;
    std::int64_t gap = 0;
    // Times span all of 64 bits: a difference past them is a gap far over the longest.
    if (__builtin_sub_overflow (time, latest, &gap))
        gap = std::numeric_limits<std::int64_t>::max();
    latest = time;
    return std::min (gap, maxGapMicroseconds);
}

juce::String CaptureReplayer::measurePasses()
{
    const auto& all = contents.datagrams;
    std::int64_t latest = all.front().microseconds;
    std::int64_t pass = 0;  // at most a day per record, so it cannot overflow
    std::size_t cut = 0, firstCut = 0;
    std::int64_t firstCutGap = 0;
    for (std::size_t i = 1; i < all.size(); ++i)
    {
        if (const auto time = all[i].microseconds; time > latest)
        {
            std::int64_t whole = 0;
            const bool beyond = __builtin_sub_overflow (time, latest, &whole);
            if ((beyond || whole > maxGapMicroseconds) && cut++ == 0)
            {
                firstCut = i;
                firstCutGap = beyond ? std::numeric_limits<std::int64_t>::max() : whole;
            }
        }
        pass += gapBefore (i, latest);
    }
    // The mean spacing separates the last datagram of a pass from the first of the next. A pass
    // without any spacing (one datagram, or every one at the same time) still waits, so that a
    // loop never floods.
    if (pass > 0)
        passGapMicroseconds = (pass + static_cast<std::int64_t> (all.size()) - 2) / static_cast<std::int64_t> (all.size() - 1);
    if (cut == 0)
        return {};
    juce::String text;
    text << settings.file.getFullPathName() << " waits " << describeWait (firstCutGap) << " between datagrams "
         << juce::String (firstCut) << " and " << juce::String (firstCut + 1);
    if (cut > 1)
        text << " (and " << juce::String (cut - 1) << " more gaps of over a day)";
    text << ": the replay waits a day there instead, at speed 1.";
    return text;
}

CaptureReplayer::Clock::time_point CaptureReplayer::after (Clock::time_point t, std::int64_t microseconds) const
{
    // At most a day's wait at a quarter of the speed, so the nanoseconds fit.
    const auto wait = static_cast<Clock::rep> (std::llround (static_cast<double> (microseconds) * 1000.0 / settings.speed));
    // The end of time itself is kept for "nothing more is due".
    constexpr auto latest = std::numeric_limits<Clock::rep>::max() - 1;
    Clock::rep sum = 0;
    if (__builtin_add_overflow (t.time_since_epoch().count(), wait, &sum) || sum > latest)
        sum = latest;
    return Clock::time_point (Clock::duration (sum));
}

CaptureReplayer::~CaptureReplayer()
{
    stop();
}

//==============================================================================
void CaptureReplayer::start (Clock::time_point now)
{
    next = 0;
    highWater = contents.datagrams.front().microseconds;
    nextDue = now;
    sent.store (0, std::memory_order_relaxed);
    failed.store (0, std::memory_order_relaxed);
    finished.store (false, std::memory_order_release);
    running.store (true, std::memory_order_release);
}

void CaptureReplayer::stop()
{
    stopThread();
    running.store (false, std::memory_order_release);
}

bool CaptureReplayer::advance()
{
    const auto& all = contents.datagrams;
    const bool timed = settings.speed != asFastAsPossible;
    if (++next < all.size())
    {
        // Each record is due its gap after the one before was due, not after it was taken, so
        // waits never add up.
        if (timed)
            nextDue = after (nextDue, gapBefore (next, highWater));
        return true;
    }
    if (! settings.loop)
    {
        finished.store (true, std::memory_order_release);
        running.store (false, std::memory_order_release);
        return false;
    }
    next = 0;
    highWater = all.front().microseconds;
    if (timed)
        nextDue = after (nextDue, passGapMicroseconds);
    return true;
}

CaptureReplayer::Clock::time_point CaptureReplayer::takeDue (Clock::time_point now, int maxRecords,
                                                             const std::function<void (const Record&)>& take)
{
    const bool timed = settings.speed != asFastAsPossible;
    for (int taken = 0; running.load (std::memory_order_relaxed); ++taken)
    {
        if (timed && nextDue > now)
            return nextDue;
        if (taken >= maxRecords)
            return timed ? nextDue : now;
        const auto& d = contents.datagrams[next];
        // Counted first, so that a failure the thread counts while taking is never more than sent.
        sent.fetch_add (1, std::memory_order_release);
        take ({ contents.payload (d), d.length, d.sourcePort, d.destinationPort });
        if (! advance())
            break;
    }
    return Clock::time_point::max();
}

//==============================================================================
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
    stop();
    stopping = false;
    // Started here rather than on the thread, so that isRunning() is true as soon as this returns.
    start (Clock::now());
    thread = std::thread ([this, address, port] { run (address, port); });
    return true;
}

void CaptureReplayer::stopThread()
{
    if (! thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void CaptureReplayer::run (std::uint32_t address, std::uint16_t port)
{
    pthread_setname_np (pthread_self(), "VARDEN Replay");
    UDPSocket socket ("", port);
    const auto send = [&] (const Record& record)
    {
        if (socket.sendData (record.data, record.length, address) != record.length)
            failed.fetch_add (1, std::memory_order_release);
    };
    // The first datagram goes at once and sets the clock, however long the thread took to start.
    start (Clock::now());
    for (;;)
    {
        const auto due = takeDue (Clock::now(), 64, send);
        if (due == Clock::time_point::max())
            return;
        std::unique_lock<std::mutex> guard (lock);
        if (wake.wait_until (guard, due, [this] { return stopping; }))
            return;
    }
}

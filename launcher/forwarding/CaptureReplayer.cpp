#include "forwarding/CaptureReplayer.h"

#include <pthread.h>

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

//==============================================================================
void CaptureReplayer::start (Clock::time_point now)
{
    next = 0;
    lastDue = 0;
    passStart = now;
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

std::chrono::microseconds CaptureReplayer::dueAfter (std::size_t i) const
{
    const auto& all = contents.datagrams;
    // Records merged from several interfaces may step back in time; they go at once then.
    const auto offset = std::max<std::int64_t> (0, all[i].microseconds - all.front().microseconds);
    return std::chrono::microseconds (static_cast<std::int64_t> (static_cast<double> (offset) / settings.speed));
}

bool CaptureReplayer::advance()
{
    const auto& all = contents.datagrams;
    const bool timed = settings.speed != asFastAsPossible;
    if (++next == all.size())
    {
        if (! settings.loop)
        {
            finished.store (true, std::memory_order_release);
            running.store (false, std::memory_order_release);
            return false;
        }
        next = 0;
        if (timed)
        {
            // The mean spacing separates the last datagram of a pass from the first of the next.
            const auto span = std::max<std::int64_t> (0, all.back().microseconds - all.front().microseconds);
            const auto gap = all.size() > 1 ? span / static_cast<std::int64_t> (all.size() - 1) : loneDatagramGapMicroseconds;
            passStart += std::chrono::microseconds (lastDue + static_cast<std::int64_t> (static_cast<double> (gap) / settings.speed));
        }
        lastDue = 0;
    }
    if (timed)
    {
        // Each datagram is due at its time from the pass's start, so waits never add up.
        lastDue = std::max (dueAfter (next).count(), lastDue);
        nextDue = passStart + std::chrono::microseconds (lastDue);
    }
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

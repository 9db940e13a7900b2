/*
 * Feeds the router from a capture by timer instead of by socket. play() starts the replayer and
 * schedules the first firing; each firing copies the due records into the router's burst, delivers
 * them and schedules the next. stop() cancels the timer.
 */
#include "forwarding/boxes/ReplayBox.h"

#include <algorithm>
#include <cstring>

ReplayBox::ReplayBox (Router& router_, Router::Input& input_, std::unique_ptr<CaptureReplayer> replayer_)
    : ListenSource (router_, input_), replayer (std::move (replayer_))
{
}

ReplayBox::~ReplayBox() = default;

ListenSource::Binding ReplayBox::bind (const Settings&)
{
    Binding binding;
    binding.listening = true;
    return binding;
}

void ReplayBox::play (EventLoop& loop_)
{
    loop = &loop_;
    const auto now = EventLoop::Clock::now();
    replayer->start (now);
    loop->schedule (*this, now);
}

void ReplayBox::stop (EventLoop& loop_)
{
    loop_.cancel (*this);
    replayer->stop();
}

void ReplayBox::timerFired (EventLoop::Clock::time_point now)
{
    // One reference is all the take captures, so handing it over allocates nothing.
    struct Burst
    {
        Packet* slots;
        int count;
        // Read once for each firing, so all its records carry the same arrival time.
        std::int64_t arrived;
    } burst { router.getBurst(), 0, PacketTime::wallClockMicroseconds() };
    const auto next = replayer->takeDue (now, Router::burstSize, [&burst] (const CaptureReplayer::Record& record)
    {
        auto& slot = burst.slots[burst.count++];
        // A longer record is cut to maxPacketSize, and the slot keeps the cut length.
        const auto length = std::min (record.length, Router::maxPacketSize);
        std::memcpy (slot.data, record.data, static_cast<size_t> (length));
        slot.length = length;
        PacketSender::setLoopback (slot, record.sourcePort);
        slot.receivedMicroseconds = burst.arrived;
    });
    if (burst.count > 0)
        router.deliver (input, burst.slots, burst.count);
    // play() has set loop before any firing.
    loop->schedule (*this, next);
}

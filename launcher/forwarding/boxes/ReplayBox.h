#pragma once

#include "forwarding/CaptureReplayer.h"
#include "forwarding/boxes/ListenSource.h"

#include <memory>

/** A listen box fed by a capture file: the forwarding thread takes each record when it is due and
    hands it to the router as if it had just arrived from the loopback interface, from the port
    it was captured from. It has no socket, so nothing else can send into it. */
class ReplayBox : public ListenSource, private EventLoop::Timer
{
public:
    ReplayBox (Router& router, Router::Input& input, std::unique_ptr<CaptureReplayer> replayer);
    ~ReplayBox() override;

    /** Any thread: the replay, for its settings and counters. */
    const CaptureReplayer& getReplayer() const { return *replayer; }

    Binding bind (const Settings& settings) override;
    juce::String describe (std::uint16_t) const override { return "a replay of " + replayer->getSettings().file.getFullPathName(); }
    bool startReading (EventLoop&) override { return true; }
    void stopReading (EventLoop&) override {}

    // Forwarding thread.
    /** From the first record (again, if it was playing). */
    void play (EventLoop& loop);
    void stop (EventLoop& loop);

private:
    void timerFired (EventLoop::Clock::time_point now) override;

    std::unique_ptr<CaptureReplayer> replayer;
    EventLoop* loop = nullptr;
};

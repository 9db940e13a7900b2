#pragma once

#include "forwarding/CaptureRecorder.h"
#include "forwarding/taps/Tap.h"

/** A recording's tap: every packet goes to the recorder, with the time it arrived, after the
    wires have sent it. */
class RecordingTap : public Tap
{
public:
    explicit RecordingTap (std::unique_ptr<CaptureRecorder> recorder_) : recorder (std::move (recorder_)) {}

    CaptureRecorder& getRecorder() { return *recorder; }

    bool seesBeforeWires() const override { return false; }
    bool wantsArrivalTimes() const override { return true; }

    void take (const Packet* packets, int count, std::int64_t readMicroseconds) override
    {
        recorder->add (packets, count, readMicroseconds);
    }

private:
    std::unique_ptr<CaptureRecorder> recorder;
};

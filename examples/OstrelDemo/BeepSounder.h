#pragma once

#include "sound/Sounder.h"

#include <atomic>

// A short falling beep for every hit, synthesised at the device's rate. Threads: beep() is called
// on the main thread and only raises a counter; render (the audio thread) owns the voice.
class BeepSounder : public Sounder
{
public:
    void render(float* inputs, float* outputs, int frameCount) override;
    void addSoundFile(std::shared_ptr<SoundFileLoader>) override {}

    void beep() { pending.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int> pending{0};
    double phase = 0.0;
    double level = 0.0;
};

#pragma once

// A Sounder test double: plays a constant level and remembers the sound files it was given.

#include "sound/Sounder.h"

#include <atomic>
#include <vector>

namespace TestSupport
{
class RecordingSounder : public Sounder
{
public:
    void render(float*, float* outputs, int frameCount) override
    {
        for (int i = 0; i < frameCount * numOutputs; ++i)
            outputs[i] = level;
        blocks.fetch_add(1, std::memory_order_relaxed);
    }
    void addSoundFile(std::shared_ptr<SoundFileLoader> file) override { files.push_back(std::move(file)); }
    void prepareToPlay(int inputs, int outputs, double rate) override
    {
        Sounder::prepareToPlay(inputs, outputs, rate);
        preparedRate = rate;
        blocksBeforePrepared = blocks.load();
    }

    static constexpr float level = 0.25f;  // a constant tone, so that silence can be told apart
    std::vector<std::shared_ptr<SoundFileLoader>> files;
    std::atomic<int> blocks{0};
    // What the device told before it started (main thread): its rate, and the blocks rendered by
    // then (-1: never told).
    double preparedRate = 0.0;
    int blocksBeforePrepared = -1;
};
}

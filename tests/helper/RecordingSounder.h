#pragma once

// A Sounder test double: silent, and it remembers the sound files it was given.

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
            outputs[i] = 0.0f;
        blocks.fetch_add(1, std::memory_order_relaxed);
    }
    void addSoundFile(std::shared_ptr<SoundFileLoader> file) override { files.push_back(std::move(file)); }

    std::vector<std::shared_ptr<SoundFileLoader>> files;
    std::atomic<int> blocks{0};
};
}

#pragma once

// An audio device callback that writes silence, counts the blocks, and notes what the device told
// it before they began; a test waits on it (a handshake, not a sleep) until blocks have come.

#include "sound/AudioDevice.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TestSupport
{
class BlockCounter : public AudioDeviceCallback
{
public:
    void audioDeviceAboutToStart(int numInputs, int numOutputs, double sampleRate) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        toldOutputs = numOutputs;
        toldRate = sampleRate;
        blocksWhenTold = blocks;
    }
    void processAudio(float*, float* outputs, int frameCount) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < toldOutputs * frameCount; ++i)
            outputs[i] = 0.0f;
        ++blocks;
        changed.notify_all();
    }
    bool waitForBlocks(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return blocks >= count; });
    }
    // What the device told before its first block: the rate, and how many blocks had come by then
    // (-1: it told nothing).
    double rate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return toldRate;
    }
    int blocksBeforeTold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocksWhenTold;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int blocks = 0;
    int toldOutputs = 2;
    double toldRate = 0.0;
    int blocksWhenTold = -1;
};
}

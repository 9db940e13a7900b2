#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Random.h"
#include "SounderFixture.h"
#include "SpindrelSounder.h"

// The game thread plays notes and switches pitch sets while the audio thread renders: every
// hand-over goes through the sounder's queue, so ThreadSanitizer must find nothing and the audio
// must stay finite and clipped.
TEST(SpindrelSounderStressTest, NotesFromOneThreadWhileAnotherRenders)
{
    PitchFolder folder;
    folder.addEightSets();
    SpindrelSounder sounder(folder.wide());

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    bool allFinite = true;
    float peak = 0.0f;
    std::thread audio([&] {
        std::vector<float> buffer(2 * 256);
        while (!stop.load(std::memory_order_acquire))
        {
            sounder.render(buffer.data(), buffer.data(), 256);
            for (float s : buffer)
            {
                allFinite = allFinite && std::isfinite(s);
                peak = std::max(peak, std::fabs(s));
            }
            blocks.fetch_add(1, std::memory_order_release);
        }
    });

    std::thread game([&] {
        for (int i = 0; i < 8000; ++i)
        {
            switch (randomInt(4))
            {
            case 0: sounder.playScoreNote(randomInt(8)); break;
            case 1:
                sounder.setPitchSet(randomInt(8));
                sounder.playResetNote(randomInt(8));
                break;
            case 2: sounder.selectRandomPitchSet(); break;
            default: std::this_thread::yield(); break;
            }
            // Wait for the audio thread now and then, so that notes meet voices mid-block.
            if (i % 400 == 0)
            {
                const long seen = blocks.load(std::memory_order_acquire);
                while (blocks.load(std::memory_order_acquire) < seen + 2)
                    std::this_thread::yield();
            }
        }
    });

    game.join();
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_TRUE(allFinite);
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 0.325f + 1e-6f);
    EXPECT_GE(blocks.load(), 40);
}

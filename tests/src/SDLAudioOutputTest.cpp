/*
 * Checks the SDL audio device by its results: the float to 16-bit conversion directly, and whole
 * runs through SDL's disk driver, which writes the played samples to a raw file. In those runs a
 * test sets a callback, starts the device, lets SDL pull blocks from the callback, then compares
 * what reached the file or the callback with known values. The fixture picks the driver before
 * audio starts and shuts audio down after each test, which the failure test relies on.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Random.h"
#include "SDL2.0Backend/SDL2.0AudioDevice.h"
#include "BlockCounter.h"
#include "SounderFixture.h"
#include "TestSupport.h"
#include "SpindrelSounder.h"

namespace
{
// Forwards to a sounder, the way the application does, and notes the block lengths.
class Forwarder : public AudioDeviceCallback
{
  public:
    explicit Forwarder(Sounder& target) : sounder(target) {}
    void processAudio(float* inputs, float* outputs, int frameCount) override
    {
        // Atomic because SDL calls back on its own audio thread while the test reads the value
        // from the main one.
        lastFrames.store(frameCount);
        sounder.render(inputs, outputs, frameCount);
    }
    Sounder& sounder;
    std::atomic<int> lastFrames{0};
};

// Writes the same few values into every frame.
class Pattern : public AudioDeviceCallback
{
  public:
    void processAudio(float*, float* outputs, int frameCount) override
    {
        // Frames are interleaved stereo, so a block holds 2 * frameCount floats. A 4096-frame
        // block is 8192 values, a multiple of 8, so the pattern runs on unbroken from block to
        // block.
        for (int i = 0; i < 2 * frameCount; ++i)
            outputs[i] = values[i % 8];
    }
    static constexpr float values[8] = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 1.0f / 32767.0f};
};

// SDL's disk driver plays into a file; the suite's "dummy" driver is overridden for this process.
class SDLAudioOutputTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        outputFile = std::filesystem::path(outputFolder.path) / "out.raw";
        // SDL reads both variables while opening audio, so they must be set before the subsystem
        // and the device start.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", outputFile.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    // Waits until the device has played at least frames stereo frames and returns them. Blocks of
    // silence that SDL writes before the device is unpaused are skipped.
    std::vector<Sint16> waitForFrames(size_t frames) const
    {
        const size_t blockSamples = 2 * SDL2_0AudioDevice::blockFrames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<Sint16> samples;
        size_t start = 0;
        while (std::chrono::steady_clock::now() < deadline)
        {
            samples = readSamples();
            // Only whole blocks of zeros are skipped, and a half-written block waits for the next
            // pass. A silent first block from the callback would be skipped too, so callers need
            // sound in their first block. start persists between passes, so silence already
            // skipped is not scanned again.
            while (start + blockSamples <= samples.size() &&
                   std::all_of(samples.begin() + static_cast<long>(start),
                               samples.begin() + static_cast<long>(start + blockSamples), [](Sint16 s) { return s == 0; }))
                start += blockSamples;
            if (samples.size() >= start + 2 * frames)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::vector<Sint16>(samples.begin() + static_cast<long>(std::min(start, samples.size())), samples.end());
    }

    std::vector<Sint16> readSamples() const
    {
        std::ifstream in(outputFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Sint16> samples(bytes.size() / 2);
        // Joins low byte first. The unsigned casts stop a low byte above 127 from sign-extending
        // over the high one: bytes 01 80 give 0x8001, which is -32767. A missing file gives no
        // samples, and an odd last byte is dropped.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<Sint16>(static_cast<Uint16>(static_cast<unsigned char>(bytes[2 * i]) |
                                                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
        return samples;
    }

    PitchFolder folder;
    PitchFolder outputFolder;
    std::filesystem::path outputFile;
};
} // namespace

TEST(SDLAudioDeviceConversion, FloatsBecomeClampedTruncatedSamples)
{
    const struct
    {
        // Input is clamped to one either way, scaled by 32767 and cut toward zero: 0.5 gives
        // 16383.5 and so 16383, where rounding would give 16384. NaN must become silence.
        float in;
        Sint16 out;
    } cases[] = {{1.5f, 32767}, {-1.5f, -32767}, {1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383},
                 {-0.5f, -16383}, {0.0f, 0}, {1.0f / 32767.0f, 1}, {0.99999f, 32766}, {std::nanf(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SDL2_0AudioDevice::toSample(c.in), c.out) << c.in;
}

TEST_F(SDLAudioOutputTest, OpensStereoAt44100WithBlocksOf4096AndWritesWhatTheCallbackMade)
{
    Pattern pattern;
    SDL2_0AudioDevice device;
    EXPECT_EQ(device.getAPI(), L"SDL 2.0");
    device.setCallback(&pattern);
    TestSupport::LogCapture log;
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(log.contains("SDL2.0AudioDevice: Desired audioSpec: 0(in) 2(out); samplerate: 44100\n")) << log.text();
    EXPECT_FALSE(log.contains("Obtained audioSpec different"));
    // A second start on a running device must be refused.
    EXPECT_FALSE(device.start());
    EXPECT_EQ(device.getNumOutputs(), 2);
    EXPECT_EQ(device.getNumInputs(), 2);
    EXPECT_EQ(device.getSampleRate(), 44100.0);
    EXPECT_EQ(device.getBlockFrames(), 4096);
    const std::vector<Sint16> written = waitForFrames(4096);
    device.stop();
    // Guards the loop below against a short result after a timeout.
    ASSERT_GE(written.size(), 2u * 4096);
    const Sint16 expected[8] = {32767, -32767, 32767, -32767, 16383, -16383, 0, 1};
    for (size_t i = 0; i < 2 * 4096; ++i)
        ASSERT_EQ(written[i], expected[i % 8]) << i;
}

// The rate the device opened at reaches the callback before its first block.
TEST_F(SDLAudioOutputTest, TellsItsCallbackTheRateBeforeTheFirstBlock)
{
    TestSupport::BlockCounter counter;
    SDL2_0AudioDevice device;
    // Differs from the 44100 the device opens with in the test above, so a callback told the
    // default would fail here.
    device.setSampleRate(48000.0);
    device.setCallback(&counter);
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(counter.waitForBlocks(2));
    device.stop();
    EXPECT_EQ(device.getSampleRate(), 48000.0);
    EXPECT_EQ(counter.rate(), 48000.0);
    EXPECT_EQ(counter.blocksBeforeTold(), 0);
}

TEST(SDLAudioDeviceFailure, WithoutSDLAudioTheDeviceDoesNotStart)
{
    // Uses no fixture, so audio must be uninitialised here; a test that left it running would make
    // the start succeed.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDL2_0AudioDevice device;
    TestSupport::LogCapture log;
    EXPECT_FALSE(device.start());
    EXPECT_TRUE(log.contains("SDL2.0AudioDevice: Could not open audio device:")) << log.text();
    EXPECT_EQ(device.getBlockFrames(), 0);
    device.stop();
}

TEST_F(SDLAudioOutputTest, SounderThroughTheDeviceMatchesTheSameSounderRenderedOffline)
{
    folder.addEightSets();
    const auto playSomeNotes = [](SpindrelSounder& sounder) {
        sounder.setPitchSet(2);
        sounder.playScoreNote(3);
        sounder.playResetNote(5);
        sounder.playScoreNote(7);
    };

    // The generator is shared, so it is seeded right before each sounder is built; both then draw
    // the same random numbers.
    setRandomSeed(99);
    SpindrelSounder live(folder.wide());
    // Notes are queued before the device starts, so they fall at frame 0 in both renderings.
    playSomeNotes(live);
    Forwarder forwarder(live);
    SDL2_0AudioDevice device;
    device.setCallback(&forwarder);
    ASSERT_TRUE(device.start());
    const size_t frames = 3 * 4096;
    const std::vector<Sint16> written = waitForFrames(frames);
    device.stop();
    EXPECT_EQ(forwarder.lastFrames.load(), 4096);
    ASSERT_GE(written.size(), 2 * frames);

    setRandomSeed(99);
    SpindrelSounder offline(folder.wide());
    playSomeNotes(offline);
    std::vector<float> rendered(2 * frames);
    // Chunks of 1000 frames, with a last one of 288 out of 12288, differ from the device's 4096,
    // so the match also shows that block length does not change the sound.
    for (size_t done = 0; done < frames; done += 1000)
        offline.render(nullptr, rendered.data() + 2 * done, static_cast<int>(std::min<size_t>(1000, frames - done)));

    // Two silent renderings would match as well, so over 1000 samples must be clearly audible.
    int loud = 0;
    for (size_t i = 0; i < 2 * frames; ++i)
    {
        ASSERT_EQ(written[i], SDL2_0AudioDevice::toSample(rendered[i])) << i;
        loud += std::abs(written[i]) > 1000 ? 1 : 0;
    }
    EXPECT_GT(loud, 1000);
}

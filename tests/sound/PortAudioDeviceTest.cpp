#include <gtest/gtest.h>

#include <string>

#include "BlockCounter.h"
#include "TestSupport.h"
#include "sound/PortAudioDevice.h"

namespace
{
// PortAudio's own answers, asked directly rather than through the device under test.
struct HostApis
{
    HostApis() { initialised = Pa_Initialize() == paNoError; }
    ~HostApis()
    {
        if (initialised)
            Pa_Terminate();
    }
    int defaultType() const
    {
        const PaHostApiInfo* info = initialised ? Pa_GetHostApiInfo(Pa_GetDefaultHostApi()) : nullptr;
        return info != nullptr ? info->type : -1;
    }
    bool initialised = false;
};

// Gives the test process's ALSA a default output that plays into nothing, read from the private
// home folder the tests run with, so that a stream really opens and runs without a sound card.
void useAlsaNullDevice()
{
    TestSupport::writeFile(std::string(getenv("HOME")) + "/.asoundrc", "pcm.!default { type null }\n");
}

} // namespace

// The test machines have no sound card; an ALSA device that plays into nothing stands in for one.
TEST(PortAudioDeviceTest, ApiNamesMapToTheirCanonicalNames)
{
    PortAudioDevice device;
    EXPECT_EQ(device.getAPI(), L"Windows DirectSound");
    const struct
    {
        const wchar_t* given;
        const wchar_t* stored;
        int type;
    } cases[] = {{L"DirectSound", L"Windows DirectSound", 1},
                 {L"ASIO", L"ASIO", 3},
                 {L"MME", L"MME", 2},
                 {L"WDM", L"Windows WDM-KS", 11},
                 {L"Windows WASAPI", L"Windows WASAPI", 13},
                 {L"ALSA", L"ALSA", 8},
                 {L"JACK", L"JACK Audio Connection Kit", 12},
                 {L"OSS", L"OSS", 7},
                 {L"CoreAudio", L"Core Audio", 5},
                 {L"Core Audio", L"Core Audio", 5},
#ifdef __linux__
                 {L"alsa", L"ALSA", 8},
                 {L"jack", L"JACK Audio Connection Kit", 12},
                 {L"oss", L"OSS", 7},
#endif
    };
    for (const auto& c : cases)
    {
        device.setAPI(c.given);
        EXPECT_EQ(device.getAPI(), c.stored) << c.given;
        EXPECT_EQ(device.getHostApiType(), c.type) << c.given;
    }
}

#ifndef _WIN32
// Outside Windows there is no DirectSound to fall back on: a name the table does not know takes
// PortAudio's default host API, and the log says so.
TEST(PortAudioDeviceTest, UnknownNameTakesTheDefaultHostApi)
{
    const HostApis apis;
    ASSERT_TRUE(apis.initialised);
    const int expected = apis.defaultType();
    ASSERT_NE(expected, -1);
    PortAudioDevice device;
    for (const wchar_t* name : {L"", L"SDL", L"Alsa", L"PulseAudio"})
    {
        TestSupport::LogCapture log;
        device.setAPI(name);
        EXPECT_EQ(device.getHostApiType(), expected) << name;
        EXPECT_NE(device.getAPI(), L"Windows DirectSound") << name;
        EXPECT_TRUE(log.contains("PortAudioDevice: Unknown API name \"" + std::string(name, name + wcslen(name)) +
                                 "\"; using the default host API"))
            << log.text();
    }
}
#endif

#ifdef __linux__
// "alsa", as a user types it, opens a stream that runs.
TEST(PortAudioDeviceTest, AlsaByItsLowerCaseNameStartsAndRuns)
{
    useAlsaNullDevice();
    PortAudioDevice device;
    device.setAPI(L"alsa");
    ASSERT_FALSE(device.getOutputDevices().empty());
    TestSupport::BlockCounter counter;
    device.setCallback(&counter);
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(counter.waitForBlocks(3));
    device.stop();
}

// The stream's rate reaches the callback before its first block, so that what renders into it
// renders at that rate (an output that refuses 44100 Hz runs at 48000).
TEST(PortAudioDeviceTest, TellsItsCallbackTheRateBeforeTheFirstBlock)
{
    useAlsaNullDevice();
    PortAudioDevice device;
    device.setAPI(L"ALSA");
    device.setSampleRate(48000.0);
    TestSupport::BlockCounter counter;
    device.setCallback(&counter);
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(counter.waitForBlocks(2));
    device.stop();
    EXPECT_EQ(device.getSampleRate(), 48000.0);
    EXPECT_EQ(counter.rate(), 48000.0);
    EXPECT_EQ(counter.blocksBeforeTold(), 0);
}
#endif

TEST(PortAudioDeviceTest, AbsentHostApiDoesNotStart)
{
    PortAudioDevice device;
    device.setAPI(L"ASIO");
    EXPECT_FALSE(device.start());
    device.stop();
    EXPECT_EQ(device.getNumOutputs(), 2);
    EXPECT_EQ(device.getSampleRate(), 44100.0);
    EXPECT_EQ(device.getNumOutputChannels(-1), 0);
    EXPECT_EQ(device.getNumOutputChannels(1000), 0);
    for (size_t i = 0; i < device.getOutputDevices().size(); ++i)
        EXPECT_GT(device.getNumOutputChannels(static_cast<int>(i)), 0);
}

// A host API that PortAudio has but that has no output device refuses to start, cleanly.
TEST(PortAudioDeviceTest, HostApiWithoutAnOutputDeviceRefusesToStart)
{
    const HostApis apis;
    ASSERT_TRUE(apis.initialised);
    const struct
    {
        const wchar_t* name;
        PaHostApiTypeId type;
    } known[] = {{L"ALSA", paALSA}, {L"OSS", paOSS}, {L"JACK", paJACK}};
    int checked = 0;
    for (const auto& api : known)
    {
        const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(api.type);
        if (index < 0 || Pa_GetHostApiInfo(index)->defaultOutputDevice != paNoDevice)
            continue;
        PortAudioDevice device;
        device.setAPI(api.name);
        TestSupport::LogCapture log;
        EXPECT_FALSE(device.start()) << api.name;
        EXPECT_TRUE(log.contains("PortAudioDevice Error: Could not open stream.")) << log.text();
        device.stop();
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "every host API here has an output device";
}

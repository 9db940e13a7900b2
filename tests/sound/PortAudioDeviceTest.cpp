#include <gtest/gtest.h>

#include <string>

#include "sound/PortAudioDevice.h"

// The test machines have no sound card, so these cover what does not need one: the API table
// and its fallback, and a start that fails cleanly.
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
                 {L"", L"Windows DirectSound", 1},
                 {L"alsa", L"Windows DirectSound", 1},
                 {L"SDL", L"Windows DirectSound", 1}};
    for (const auto& c : cases)
    {
        device.setAPI(c.given);
        EXPECT_EQ(device.getAPI(), c.stored) << c.given;
        EXPECT_EQ(device.getHostApiType(), c.type);
    }
}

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

TEST(PortAudioDeviceTest, HostApiWithoutDevicesFailsToStartInsteadOfCrashing)
{
    PortAudioDevice device;
    for (const wchar_t* api : {L"ALSA", L"OSS", L"JACK"})
    {
        device.setAPI(api);
        if (!device.getOutputDevices().empty())
            continue;
        // No default output device to open: a clean refusal.
        EXPECT_FALSE(device.start()) << api;
        device.stop();
    }
}

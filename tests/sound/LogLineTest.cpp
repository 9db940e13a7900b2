/*
 * Captures the debug log while audio classes are given things they can't open, and looks for the
 * exact lines they write. One test sets host APIs by short name; the other loads an absent Ogg
 * file and an unreadable one.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "sound/PortAudioDevice.h"
#include "sound/VorbisfileLoader.h"

// The debug log is the only place failures show; these are the lines people search for.
TEST(AudioLogLineTest, PortAudioReportsTheApiAndAMissingHostApi)
{
    PortAudioDevice device;
    TestSupport::LogCapture log;
    device.setAPI(L"ASIO");
    EXPECT_TRUE(log.contains("PortAudioDevice: API set to ASIO\n")) << log.text();
    EXPECT_TRUE(log.contains("PortAudioDevice: Unable to set\tAPI to ASIO\n")) << log.text();
    device.setAPI(L"DirectSound");
    EXPECT_TRUE(log.contains("PortAudioDevice: API set to Windows DirectSound\n"));
}

TEST(AudioLogLineTest, VorbisfileLoaderNamesTheMissingFile)
{
    TestSupport::TempFolder folder;
    TestSupport::LogCapture log;
    VorbisfileLoader missing(folder.widePath() + L"/gone.ogg");
    EXPECT_TRUE(log.contains("VorbisfileLoader: There was no file at: " + folder.path() + "/gone.ogg\n")) << log.text();

    // This file exists but holds no Ogg data, so the loader gets past the absence check and fails
    // on opening.
    TestSupport::writeFile(folder.file("bad.ogg"), "not an ogg file at all");
    VorbisfileLoader broken(folder.widePath() + L"/bad.ogg");
    EXPECT_TRUE(log.contains("VorbisfileLoader: Could not open file: " + folder.path() + "/bad.ogg\n")) << log.text();
}

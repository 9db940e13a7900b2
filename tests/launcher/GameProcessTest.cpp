// Argument splitting, and real processes started from real application folders: a probe
// executable stands in for the game and reports what it was given.
#include "games/GameProcess.h"

#include "GameFolders.h"
#include "JucePrinters.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

namespace
{
    struct SplitCase
    {
        const char* text;
        juce::StringArray words;
    };

    // Expected words written out by hand: launching checks the probe against this same table.
    const SplitCase splitCases[] = {
        { "", {} },
        { " \t\n ", {} },
        { "-lp 5678 -sa 127.0.0.1 -sp 10001", { "-lp", "5678", "-sa", "127.0.0.1", "-sp", "10001" } },
        { "-lp 9000", { "-lp", "9000" } },
        { "  a \t b\r\nc  ", { "a", "b", "c" } },
        { "--title \"My  Game\" next", { "--title", "\"My  Game\"", "next" } },
        { "a\"b c\"d e", { "a\"b c\"d", "e" } },
        { "\"\" \"unclosed  quote", { "\"\"", "\"unclosed  quote" } },
        { "a;touch x", { "a;touch", "x" } },
        { "$(touch x) `touch x` | touch x && touch x", { "$(touch", "x)", "`touch", "x`", "|", "touch", "x", "&&", "touch", "x" } },
        { "* ?.txt ~ $HOME 'single quoted'", { "*", "?.txt", "~", "$HOME", "'single", "quoted'" } },
        { "-sa h\xc3\xa9te", { "-sa", juce::String::fromUTF8 ("h\xc3\xa9te") } },
    };

    /** Files in folder besides the probe's own, as a sign that a text was run as a command. */
    juce::StringArray strayFiles (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        names.removeString ("Probe.app");
        names.removeString ("probe-report");
        return names;
    }
}

TEST (GameProcess, SplitsArgumentsAtWhiteSpaceKeepingQuotedStretches)
{
    for (const auto& c : splitCases)
        EXPECT_EQ (GameProcess::splitArguments (juce::String::fromUTF8 (c.text)), c.words) << c.text;
}

TEST (GameProcess, TheGameGetsExactlyTheWordsInItsOwnFolder)
{
    GameFolders folders;
    const auto game = folders.addGame ("Probe", std::nullopt, false, { "Probe.app" });
    GameFolders::installProbe (game.getChildFile ("Probe.app"));
    // An open socket of the launcher must not reach the game.
    UdpPeer launcherSocket;

    for (const auto& c : splitCases)
    {
        ASSERT_TRUE (GameProcess::start (game.getChildFile ("Probe.app"), juce::String::fromUTF8 (c.text)).wasOk());
        const auto report = waitForProbe (game);
        ASSERT_TRUE (report.has_value()) << c.text;
        EXPECT_EQ (report->words, c.words) << c.text;
        EXPECT_EQ (report->workingFolder, game.getFullPathName());
        EXPECT_EQ (report->inheritedDescriptors, 0) << "descriptors leaked into the game";
    }
    // Nothing was run by a shell: no "x" here, nor in the folder the tests run in.
    EXPECT_EQ (strayFiles (game), juce::StringArray());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("x").exists());
}

TEST (GameProcess, AGameThatCannotStartFailsWithTheReason)
{
    GameFolders folders;
    const auto game = folders.addGame ("Broken", std::nullopt, false, { "Missing.app", "NotExecutable.app" });
    game.getChildFile ("NotExecutable.app/NotExecutable").replaceWithText ("#!/bin/sh\ntouch ran\n");

    const auto missing = GameProcess::start (game.getChildFile ("Missing.app"), "-lp 1");
    EXPECT_TRUE (missing.failed());
    EXPECT_EQ (missing.getErrorMessage(), juce::String (std::strerror (ENOENT)));

    const auto notExecutable = GameProcess::start (game.getChildFile ("NotExecutable.app"), {});
    EXPECT_TRUE (notExecutable.failed());
    EXPECT_EQ (notExecutable.getErrorMessage(), juce::String (std::strerror (EACCES)));
    EXPECT_FALSE (game.getChildFile ("ran").exists());
    EXPECT_EQ (countZombieChildren(), 0);
}

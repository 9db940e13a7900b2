// Argument splitting, and real processes started from real application folders: a probe
// executable stands in for the game and reports what it was given.
#include "games/GameProcess.h"
#include "games/GameWatch.h"

#include "ChildProcess.h"
#include "GameFolders.h"
#include "JucePrinters.h"
#include "TestDeadline.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
    struct SplitCase
    {
        // UTF-8 bytes, which both tests decode with juce::String::fromUTF8 before use; the last
        // row depends on that for its accented letter.
        const char* text;
        // Quotation marks stay part of a word: they only keep the white space between them from
        // splitting it, so a"b c"d is one word, and an unclosed mark runs to the end of the text.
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
        // Looks at the top level of folder only. That is enough here, because the commands in the
        // table would create x directly in the folder they run in.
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

    // The same bundle is started once per row, one after the other: waitForProbe comes back before
    // the next start, so each report is compared with its own row.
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
    // Written as plain text without the execute permission, so starting it gives EACCES, while
    // Missing.app gives ENOENT. Were the script run after all, it would leave the file "ran" in
    // its working folder, which is checked below.
    game.getChildFile ("NotExecutable.app/NotExecutable").replaceWithText ("#!/bin/sh\ntouch ran\n");

    const auto missing = GameProcess::start (game.getChildFile ("Missing.app"), "-lp 1");
    EXPECT_TRUE (missing.failed());
    // The reason is already in the result of start, as the system's own text for the error number,
    // so the caller need not wait or watch to learn it.
    EXPECT_EQ (missing.getErrorMessage(), juce::String (std::strerror (ENOENT)));

    const auto notExecutable = GameProcess::start (game.getChildFile ("NotExecutable.app"), {});
    EXPECT_TRUE (notExecutable.failed());
    EXPECT_EQ (notExecutable.getErrorMessage(), juce::String (std::strerror (EACCES)));
    EXPECT_FALSE (game.getChildFile ("ran").exists());
    // A failed start must also leave no ended child behind that this process would still have to
    // reap.
    EXPECT_EQ (countZombieChildren(), 0);
}

namespace
{
    struct EndCase
    {
        const char* name;
        const char* script;
        // Follows how the process ended, not what it wrote: the last row writes to its standard
        // error but exits with 0, so it is no failure.
        bool failed;
        const char* describedAs;  // what the description ends with
    };

    const EndCase endCases[] = {
        { "its exit code and what it said", "echo 'no display: set DISPLAY or run under a desktop' >&2\necho 'second line' >&2\nexit 3",
          true, "with exit code 3.\n\nno display: set DISPLAY or run under a desktop\nsecond line" },
        { "a signal", "echo 'about to go' >&2\nkill -s KILL $$", true, "killed by signal 9 (Killed).\n\nabout to go" },
        { "nothing said", "exit 1", true, "s after it started, with exit code 1." },
        { "only the first ten lines", "i=1; while [ $i -le 50 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 2", true,
          "with exit code 2.\n\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10" },
        { "a clean end is no failure", "echo 'usage: Quick [-x]' >&2\nexit 0", false, "with exit code 0.\n\nusage: Quick [-x]" },
    };

    /** Kills the process whose id a game wrote to pidFile, whichever way the test leaves. */
    struct KillsGame
    {
        juce::File pidFile;
        // Runs when a failed ASSERT leaves the test early too. A missing or empty file reads as 0
        // and is skipped, which matters because kill with 0 would signal this process's whole
        // group.
        ~KillsGame()
        {
            if (const auto pid = pidFile.loadFileAsString().trim().getIntValue(); pid > 0)
                ::kill (pid, SIGKILL);
        }
    };
}

TEST (GameProcess, AGameThatEndsIsHeardWithHowItEndedAndItsFirstLines)
{
    GameFolders folders;
    const auto game = folders.addGame ("Quick", std::nullopt, false, { "Quick.app" });
    for (const auto& c : endCases)
    {
        // Replaces the script of the previous case in the same bundle. By then that game has
        // ended, since the loop goes on only after its ending was heard.
        GameFolders::installScript (game.getChildFile ("Quick.app"), c.script);
        GameProcess::Watch watch;
        ASSERT_TRUE (GameProcess::start (game.getChildFile ("Quick.app"), {}, &watch).wasOk()) << c.name;
        const auto ending = watch.waitForEnding (TestSupport::boundedMilliseconds (10000));
        ASSERT_TRUE (ending.has_value()) << c.name << ": no end heard";
        EXPECT_EQ (ending->failed(), c.failed) << c.name;
        const auto description = ending->describe();
        // Beginning and end are checked separately because the time between them varies.
        EXPECT_TRUE (description.startsWith ("it ended ")) << description;
        EXPECT_TRUE (description.endsWith (c.describedAs)) << c.name << ":\n" << description;
        EXPECT_LT (ending->secondsAfterStart, 10.0) << c.name;
        // Once the ending has been handed out, the watch holds no descriptor any more.
        EXPECT_EQ (watch.getDescriptor(), -1) << c.name;
    }
    // The relay and the games were reaped by the system, not left to this process.
    EXPECT_EQ (countZombieChildren(), 0);
}

TEST (GameProcess, AGameThatKeepsRunningHasNoEndingUntilItEnds)
{
    GameFolders folders;
    const auto game = folders.addGame ("Probe", std::nullopt, false, { "Probe.app" });
    GameFolders::installProbe (game.getChildFile ("Probe.app"));
    const auto hold = game.getChildFile ("hold");
    // The probe runs on for as long as this file exists, so it has to be there before the start.
    ASSERT_TRUE (hold.create());
    // Lets the probe end even when an ASSERT leaves the test early. After the normal path has
    // deleted the file, deleting it again does nothing.
    struct Release
    {
        juce::File hold;
        ~Release() { hold.deleteFile(); }
    } release { hold };

    GameProcess::Watch watch;
    ASSERT_TRUE (GameProcess::start (game.getChildFile ("Probe.app"), {}, &watch).wasOk());
    // Waiting for the report first makes sure the probe is up, so the second of silence below is
    // that of a running game, and it supplies the process id.
    const auto report = waitForProbe (game, TestSupport::boundedMilliseconds (10000));
    ASSERT_TRUE (report.has_value());
    // No value means that the time ran out, not that the watch is finished: the same watch hears
    // the real ending further down.
    EXPECT_FALSE (watch.waitForEnding (TestSupport::boundedMilliseconds (1000)).has_value());
    // Signal 0 delivers nothing; kill only checks that the process exists.
    EXPECT_EQ (::kill (report->pid, 0), 0);

    hold.deleteFile();
    const auto ending = watch.waitForEnding (TestSupport::boundedMilliseconds (10000));
    ASSERT_TRUE (ending.has_value());
    EXPECT_FALSE (ending->failed()) << ending->describe();
}

// The launcher quits right after the start, while it still watches, and the pipes its own
// standard output and error were go with it: the game writes on to its standard error unharmed.
TEST (GameProcess, AGameOutlivesTheLauncherAndWritesOnAfterItsStandardErrorIsGone)
{
    GameFolders folders;
    const auto game = folders.addGame ("Talker", std::nullopt, false, { "Talker.app" });
    // The script writes its id, waits for "go", writes 200 lines to its standard error and only
    // then creates "wrote", so a game killed by writing to a closed pipe never gets that far. It
    // then stays until "go" is deleted. Each wait is limited to 600 rounds of 0.05 s, about 30 s,
    // so a game left alone ends by itself.
    GameFolders::installScript (game.getChildFile ("Talker.app"),
                                "echo $$ > pid\n"
                                "echo 'talker started' >&2\n"
                                "n=0; while [ ! -e go ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                                "i=0; while [ $i -lt 200 ]; do echo \"talker line $i\" >&2; i=$((i+1)); done\n"
                                "touch wrote\n"
                                "n=0; while [ -e go ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n");
    // Declared after folders and therefore destroyed before it, so the id can still be read from
    // the game's folder.
    const KillsGame guard { game.getChildFile ("pid") };
    {
        // This block ends before "go" is created, so the launcher has exited and its ChildProcess
        // is gone when the game starts on its 200 lines.
        ChildProcess launcher ({ START_GAME_PATH, game.getChildFile ("Talker.app").getFullPathName().toStdString() });
        ASSERT_TRUE (launcher.isStarted());
        EXPECT_EQ (launcher.readLine (TestSupport::boundedMilliseconds (10000)), "started");
        const auto status = launcher.waitForExit (TestSupport::boundedMilliseconds (10000));
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (*status, 0);
    }
    ASSERT_TRUE (TestSupport::waitFor ([&] { return game.getChildFile ("pid").existsAsFile(); }, 10000));
    const pid_t pid = game.getChildFile ("pid").loadFileAsString().trim().getIntValue();
    // With 0, the kill check below would ask about this process's own group and succeed whatever
    // became of the game.
    ASSERT_GT (pid, 0);

    ASSERT_TRUE (game.getChildFile ("go").create());
    EXPECT_TRUE (TestSupport::waitFor ([&] { return game.getChildFile ("wrote").exists(); }, 10000))
        << "the game did not get through writing to its standard error";
    // The game is still in its second wait here, because "go" exists until the last line of the
    // test.
    EXPECT_EQ (::kill (pid, 0), 0) << "the game ended";
    EXPECT_NE (parentOf (pid), getpid());
    game.getChildFile ("go").deleteFile();
}

TEST (GameWatch, TellsOfAGameThatFailsWithinItsTimeOnly)
{
    struct Game
    {
        const char* name;
        const char* script;
    };
    // One failure in time, one clean end in time, and one failure after 2 s, past the 1000 ms
    // given to the watch. Only the first may be told.
    const Game games[] = {
        { "Fails", "echo 'cannot go on' >&2\nexit 4" },
        { "Clean", "exit 0" },
        { "Late", "sleep 2\nexit 5" },
    };
    GameFolders folders;
    // Declared outside the block because the callback holds a reference to it and must not outlive
    // it.
    juce::StringArray told;
    {
        GameWatch watch ([&told] (const juce::String& bundleName, const GameProcess::Ending& ending)
                         { told.add (bundleName + ": " + ending.describe()); },
                         1000);
        for (const auto& game : games)
        {
            const auto folder = folders.addGame (game.name, std::nullopt, false, { juce::String (game.name) + ".app" });
            const auto bundle = folder.getChildFile (juce::String (game.name) + ".app");
            GameFolders::installScript (bundle, game.script);
            GameProcess::Watch started;
            ASSERT_TRUE (GameProcess::start (bundle, {}, &started).wasOk()) << game.name;
            // The watch takes over the started game here; the name passed along comes back as the
            // bundleName of the callback, such as "Fails.app".
            watch.watch (bundle.getFileName(), std::move (started));
        }
        // Past the watch's second and the late game's end.
        const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (TestSupport::boundedMilliseconds (3500));
        // The message loop has to run for the callback to arrive, so the time is spent dispatching
        // in slices of 50 ms instead of sleeping.
        while (juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    // The GameWatch is destroyed by now; one more round lets anything still queued run before the
    // count is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n---\n");
    EXPECT_TRUE (told[0].startsWith ("Fails.app: it ended ")) << told[0];
    EXPECT_TRUE (told[0].endsWith ("with exit code 4.\n\ncannot go on")) << told[0];
}

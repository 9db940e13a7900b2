// The launcher program as a process: what it does without a display, and how it ends on a signal.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
    constexpr int exitMs = 10000;

    struct WithoutDisplay
    {
        std::vector<std::string> options;
        int exitStatus;
        const char* shownOn;  // "out" or "err"
        const char* shown;
    };
}

TEST (LauncherProcess, WithoutADisplayItSaysSoAndHelpAndVersionNeedNone)
{
    const WithoutDisplay cases[] = {
        { {}, 1, "err", "no display: set DISPLAY or run under a desktop" },
        { { "--patch", "/nonexistent.vardenpatch" }, 1, "err", "no display" },
        { { "--help" }, 0, "out", "--headless --patch FILE" },
        { { "--version" }, 0, "out", "VARDENLauncher 1.00" },
        // Refused before the display is looked for: the window would start doing less than asked.
        { { "--patch", "p.vardenpatch", "--recrod", "7001=show.pcap" }, 2, "err", "there is no option \"--recrod\"" },
        { { "--mdns", "on" }, 2, "err", "\"--mdns\"" },
        { { "--web", "localhost:8080" }, 2, "err", "--web needs [ADDRESS:]PORT" },
        { { "--web", "127.0.0.1:8080" }, 1, "err", "no display" },
        { { "--help" }, 0, "out", "--web [ADDRESS:]PORT" },
        { { "p.vardenpatch" }, 2, "err", "\"p.vardenpatch\" is no option" },
        { { "--record", "7001=show.pcap" }, 2, "err", "--record works with --headless only" },
        { { "--stats=10" }, 2, "err", "--stats works with --headless only" },
        { { "--headless", "--patch", "/nonexistent.vardenpatch", "--stat", "10" }, 2, "err", "\"--stat\"" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { VARDEN_LAUNCHER_PATH };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        ChildProcess launcher (arguments);
        ASSERT_TRUE (launcher.isStarted());
        launcher.readToEnd (exitMs);
        const auto status = launcher.waitForExit (exitMs);
        ASSERT_TRUE (status.has_value()) << "still running: " << arguments.back();
        ASSERT_TRUE (WIFEXITED (*status)) << "ended by a signal: " << arguments.back();
        EXPECT_EQ (WEXITSTATUS (*status), c.exitStatus) << arguments.back();
        const auto& text = std::string (c.shownOn) == "out" ? launcher.getOutput() : launcher.getError();
        EXPECT_NE (text.find (c.shown), std::string::npos) << arguments.back() << ": " << text;
        if (c.exitStatus == 2)
        {
            EXPECT_NE (launcher.getError().find ("Usage: VARDENLauncher"), std::string::npos) << launcher.getError();
        }
    }
}

TEST (LauncherProcess, TheWindowQuitsOnSIGTERMAndSIGINTAsWhenItIsClosed)
{
    for (const int signal : { SIGTERM, SIGINT })
    {
        ChildProcess launcher ({ VARDEN_LAUNCHER_PATH }, ChildProcess::Display::inherited);
        ASSERT_TRUE (launcher.isStarted());
        // Its window is up once it maps one; until then a signal would find it half started,
        // which ends it as well but is not what this is about.
        bool shown = false;
        for (int i = 0; i < 300 && ! shown; ++i)
        {
            // Only this child's windows: other tests may have launchers of their own on screen,
            // and xdotool takes a window that meets any one condition unless told --all.
            const auto search = "xdotool search --all --onlyvisible --pid " + std::to_string (launcher.getPid())
                              + " --name '^VARDEN Launcher$' > /dev/null 2>&1";
            shown = std::system (search.c_str()) == 0;
            if (! shown && launcher.waitForExit (100).has_value())
            {
                launcher.readToEnd (exitMs);
                FAIL() << "the launcher ended before its window came up, saying: " << launcher.getError();
            }
        }
        ASSERT_TRUE (shown) << "the launcher's window \"VARDEN Launcher\" never appeared";
        ASSERT_TRUE (launcher.signal (signal));
        const auto status = launcher.waitForExit (exitMs);
        ASSERT_TRUE (status.has_value()) << "still running " << exitMs << " ms after signal " << signal;
        ASSERT_TRUE (WIFEXITED (*status)) << "died of signal " << (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0);
        EXPECT_EQ (WEXITSTATUS (*status), 0);
    }
}

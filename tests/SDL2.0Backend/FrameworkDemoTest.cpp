/*
 * Starts the demo program as a child process and judges it from outside, by its exit code, its
 * standard output and the debug log in its home folder. runDemo collects the three into a Result,
 * and the tests differ in the arguments they pass and the texts they look for. A TempFolder made
 * for the run serves as both home and settings place, which is why the start is treated as a first
 * run.
 */
#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace TestSupport;

namespace
{
struct Result
{
    // Keeps -1 when the pipe cannot be opened, so a check for 0 fails then too.
    int exitCode = -1;
    std::string output;
    std::string debugLog;  // empty when no debug file was written
};

// Runs the demo program with its own home and settings folders.
Result runDemo(const std::string& arguments)
{
    TempFolder home;
    // The assignments in front of the program hold for this one command, so the environment of the
    // test process stays as it is. The arguments are left unquoted for the shell to split into
    // words.
    const std::string command = "HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() + "/config' '" +
                                FRAMEWORK_DEMO_PATH + "' " + arguments + " 2>/dev/null";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 512> buffer;
    size_t read = 0;
    // Reads until the child closes its output; closing the pipe earlier could end the child with a
    // broken pipe.
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), read);
    // Waits for the child to end, so the log is looked for after the program has stopped writing.
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (DIR* dir = opendir(home.path().c_str()))
    {
        // rfind from position 0 can match at the start alone, which makes it a prefix test.
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind("DrebbDebugFile-", 0) == 0)
                result.debugLog = readFile(home.file(entry->d_name));
        closedir(dir);
    }
    return result;
}
}

TEST(FrameworkDemo, BothRenderersDrawTheStartState)
{
    for (const char* drawer : {"GLESDrawer", "GLImmediateDrawer"})
    {
        // In a 320 by 240 window the demo reports the three bytes from (120 * 320 + 160) * 3 =
        // 115680 on, and its full green fill makes them 0 255 0.
        const Result result = runDemo(std::string("-win -w 320 -h 240 --debug -d ") + drawer);
        EXPECT_EQ(result.exitCode, 0) << drawer;
        // The frame was really drawn with OpenGL in the window.
        EXPECT_NE(result.output.find("Start state reached: DemoStart\nCentre pixel: 0 255 0\n"), std::string::npos)
            << drawer << ": " << result.output;
        // Both renderers give the same green pixel, so the log has to tell which one ran.
        EXPECT_NE(result.debugLog.find(std::string(drawer) + ": "), std::string::npos) << drawer;
        EXPECT_NE(result.debugLog.find("SDL2_0Application: New state created: DemoStart"), std::string::npos);
    }
}

TEST(FrameworkDemo, OpensAWindowLoadsAndChangesToItsStartState)
{
    const Result result = runDemo("-win -w 320 -h 240 --debug");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("Start state reached: DemoStart\n"), std::string::npos) << result.output;

    // The log holds what was logged after --debug was handled: the first run's config.txt
    // (whose folder is made) and the rest of the start, but nothing from before.
    ASSERT_FALSE(result.debugLog.empty());
    EXPECT_EQ(result.debugLog.rfind("\xEF\xBB\xBFUTF8File: !filePath.getParent().exists()\n", 0), 0u);
    EXPECT_EQ(result.debugLog.find("SDL2.0Main: App started."), std::string::npos);
    EXPECT_EQ(result.debugLog.find("SDL2.0Main: CmdLineParams initialised."), std::string::npos);
    size_t at = 0;
    for (const char* line : {"UTF8File: Created parent dir: ", "/config/OstrelDemo\n",
                             "SDL2.0Application: Handled all command line params.\n"
                             "\t\t\t\t\t\t\t\t\t\t(Ostrel/SDL2.0Backend/SDL2.0Application.cpp  line:",
                             "SDL2.0Application: Window constructed.", "SDL2.0Application: Initialisation complete.",
                             "SDL2.0Main: Application initialised.", "SDL2.0Application: Event loop started.",
                             "SDL2_0Application: New state created: DemoStart", "SDL2.0Application: quit() called.",
                             "SDL2.0Application: Event loop finished.", "SDL2.0Main: Quitting.\n\t\t\t\t\t\t\t\t\t\t("
                             "Ostrel/SDL2.0Backend/SDL2.0Main.cpp  line:"})
    {
        // The search resumes at the previous match, so the lines must come in this order, though
        // others may stand between them. A miss ends the test, since no later search could start
        // from npos.
        at = result.debugLog.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
}

TEST(FrameworkDemo, HelpPrintsTheUsageAndStops)
{
    const Result result = runDemo("--help");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.rfind("\nOstrelDemo\n\nUsage:\nOstrelDemo -help -w [val] -h [val] -win -m -d [val] "
                                  "-a [val] -debug -help -lp [val]\n\nFlags:\n",
                                  0),
              0u);
    EXPECT_EQ(result.output.find("Start state reached"), std::string::npos);
    EXPECT_TRUE(result.debugLog.empty());  // no --debug, no file

    // The one-dash forms must work as well, and a debug flag after the help flag must still
    // produce a log.
    const Result logged = runDemo("-help -debug");
    EXPECT_EQ(logged.exitCode, 0);
    EXPECT_NE(logged.debugLog.find("SDL2.0Main: Quitting."), std::string::npos);
    EXPECT_EQ(logged.debugLog.find("Window constructed."), std::string::npos);
}

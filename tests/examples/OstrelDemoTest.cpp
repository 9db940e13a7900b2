#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace TestSupport;

namespace
{
// Plays the game as a user would, in an X server of its own so that no other test's windows or
// pointer get in the way: once the first frame is drawn it clicks at (32, 40) in the window and
// presses Escape, with real X input events.
const char* const playScript = R"script(
# Xvfb picks a free display itself and writes its number to descriptor 3: no race with other
# tests starting servers at the same moment.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$HOME/display" 2>/dev/null &
server=$!
tries=0
until [ -s "$HOME/display" ] || [ $tries -gt 200 ]; do tries=$((tries + 1)); sleep 0.05; done
export DISPLAY=":$(cat "$HOME/display")"
demo="$1"; shift
"$demo" "$@" &
pid=$!
tries=0
until grep -qs "OstrelDemo: First frame drawn" "$HOME"/DrebbDebugFile-*.txt; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then break; fi
    sleep 0.05
done
win=$(xdotool search --pid $pid 2>/dev/null | head -n 1)
if [ -n "$win" ]; then
    xdotool mousemove --window "$win" 32 40 click 1
    xdotool windowfocus --sync "$win" key Escape
else
    kill $pid 2>/dev/null
fi
wait $pid
status=$?
kill $server
wait $server 2>/dev/null
exit $status
)script";
struct Result
{
    int exitCode = -1;
    std::string output;
    std::string debugLog;  // empty when no debug file was written
};

// Runs the example with its own home and settings folders; played in a private X server, or only
// started when it is not to open a window.
Result runDemo(const std::string& arguments, bool play)
{
    TempFolder home;
    writeFile(home.file("play.sh"), playScript);
    const std::string environment = "HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() + "/config' ";
    const std::string command =
        play ? environment + "sh '" + home.file("play.sh") + "' '" + OSTREL_DEMO_PATH + "' " + arguments +
                   " 2>/dev/null"
             : environment + "'" + OSTREL_DEMO_PATH + "' " + arguments + " 2>/dev/null";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 512> buffer;
    size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), read);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (DIR* dir = opendir(home.path().c_str()))
    {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind("DrebbDebugFile-", 0) == 0)
                result.debugLog = readFile(home.file(entry->d_name));
        closedir(dir);
    }
    return result;
}
}

// Both renderers draw the game; a click through the KeepRatio bars (the 320 by 240 window shows
// the area 180 pixels high, 30 down) lands on the target at (128, 40); Escape ends the game.
TEST(OstrelDemo, BothRenderersDrawAndAClickScores)
{
    for (const char* drawer : {"GLESDrawer", "GLImmediateDrawer"})
    {
        const Result result = runDemo(std::string("-win -w 320 -h 240 --debug -d ") + drawer, true);
        EXPECT_EQ(result.exitCode, 0) << drawer;
        // The frame was really drawn with OpenGL in the window: its centre shows the background.
        EXPECT_NE(result.debugLog.find("OstrelDemo: First frame drawn; centre pixel 0 51 102\n"), std::string::npos)
            << drawer << ": " << result.debugLog;
        EXPECT_NE(result.debugLog.find(std::string(drawer) + ": "), std::string::npos) << drawer;
        EXPECT_NE(result.debugLog.find("OstrelDemo: Click at 128,40 hit; score 1\n"), std::string::npos) << drawer;
        EXPECT_NE(result.debugLog.find("SDL2.0Application: quit() called."), std::string::npos) << drawer;
    }
}

TEST(OstrelDemo, OpensAWindowLoadsAndChangesToItsStartState)
{
    const Result result = runDemo("-win -w 320 -h 240 --debug", true);
    EXPECT_EQ(result.exitCode, 0);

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
                             "Loading font face LeagueGothic-Regular to ScoreFont",
                             "SDL2_0Application: New state created: CatchState", "SDL2.0Application: quit() called.",
                             "SDL2.0Application: Event loop finished.", "SDL2.0Main: Quitting.\n\t\t\t\t\t\t\t\t\t\t("
                             "Ostrel/SDL2.0Backend/SDL2.0Main.cpp  line:"})
    {
        at = result.debugLog.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
}

TEST(OstrelDemo, HelpPrintsTheUsageAndStops)
{
    const Result result = runDemo("--help", false);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.rfind("\nOstrelDemo\n\nUsage:\nOstrelDemo -help -w [val] -h [val] -win -m -d [val] "
                                  "-a [val] -debug -help\n\nFlags:\n",
                                  0),
              0u);
    EXPECT_TRUE(result.debugLog.empty());  // no --debug, no file

    const Result logged = runDemo("-help -debug", false);
    EXPECT_EQ(logged.exitCode, 0);
    EXPECT_NE(logged.debugLog.find("SDL2.0Main: Quitting."), std::string::npos);
    EXPECT_EQ(logged.debugLog.find("Window constructed."), std::string::npos);
}

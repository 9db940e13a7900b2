// The real game executable under the X server the tests run in: its ports, its renderers, a click
// that starts play and Escape that leaves it, and two copies playing against each other.
#include "GameFixture.h"
#include "GameProcess.h"

#include "TestSupport.h"
#include "network/OscMessage.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

using namespace GameFixture;

namespace
{
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display && !run("command -v xdotool").empty();
}

// Reads the stream until `ticks` whole ticks ("/player" to the next "/player") have been seen;
// returns how often address came per tick, on average.
double perTick(UdpReceiver& receiver, const std::string& address, int ticks)
{
    std::string datagram;
    int players = 0;
    int seen = 0;
    while (players <= ticks && receiver.receive(datagram))
    {
        const std::string first = firstAddress(datagram);
        if (first == "/player/position/x")
            ++players;
        else if (players >= 1 && players <= ticks && first == address)
            ++seen;
    }
    return players > ticks ? static_cast<double>(seen) / ticks : -1.0;
}

std::string entityMessage(const char* address, float value)
{
    OSC::Message message;
    message.setAddress(address);
    message.addFloat(value);
    const int size = message.getSize();
    return std::string(message.getData(), static_cast<size_t>(size));
}

// From the title into play, by clicking until the game answers with its first "/highScore".
void clickIntoPlay(GameProcess& game, UdpReceiver& receiver)
{
    std::string datagram;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        game.click();
        if (receiver.receive(datagram, 500))
            break;
    }
    ASSERT_EQ(datagram, std::string("/highScore\0\0,i\0\0\0\0\0\0", 20));
}
}

TEST(BlimmerProcess, WithoutArgumentsListensOn5678AndSendsTo127001Port5679)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server and xdotool";
    // The defaults are what this test is about, so it cannot move to ports the system hands out.
    UdpReceiver peer(5679);
    ASSERT_EQ(peer.port(), 5679) << "UDP port 5679 on 127.0.0.1 is taken by another program; free it to run this test";
    ASSERT_TRUE(portIsFree(5678)) << "UDP port 5678 is taken by another program; free it to run this test";

    GameProcess game({});  // full screen on the X server's screen
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitForWindow());
    clickIntoPlay(game, peer);
    // Every tick: the player and the eight entities.
    EXPECT_DOUBLE_EQ(perTick(peer, "/entity0/position/x", 10), 1.0);

    // Something sent to 5678 shows a remote entity, which makes the local one go out twice a tick.
    UdpReceiver probe;
    probe.sendTo(5678, entityMessage("/entity3/position/x", 0.5f));
    double twice = 0.0;
    for (int attempt = 0; attempt < 20 && twice != 2.0; ++attempt)
        twice = perTick(peer, "/entity3/position/x", 5);
    EXPECT_DOUBLE_EQ(twice, 2.0);

    // Escape goes back to the title, which sends nothing; Escape there quits.
    game.key("Escape");
    std::string datagram;
    EXPECT_TRUE(waitFor([&] { return !peer.receive(datagram, 300); }));
    game.key("Escape");
    EXPECT_EQ(game.waitExit(), 0);
}

TEST(BlimmerProcess, PortOptionsAndTheImmediateRenderer)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server and xdotool";
    struct Case
    {
        std::vector<std::string> options;  // "P" stands for the listen port, "Q" for the send port
        const char* renderer;
        std::vector<std::string> environment;
    };
    const std::vector<Case> cases = {
        {{"-lp", "P", "-sp", "Q"}, "GLESDrawer: ", {}},
        {{"--listenPort", "P", "--sendPort", "Q", "--sendAddress", "localhost"}, "GLESDrawer: ", {}},
        {{"-lp", "P", "-sp", "Q", "-d", "GLImmediateDrawer"}, "GLImmediateDrawer: ", {}},
        // An OpenGL 1.5 context has no shaders: the game falls back to the immediate renderer.
        {{"-lp", "P", "-sp", "Q"}, "GLImmediateDrawer: ", {"MESA_GL_VERSION_OVERRIDE=1.5"}},
    };
    for (const Case& c : cases)
    {
        UdpReceiver peer;
        const uint16_t listen = freePort();
        std::vector<std::string> arguments{"-win", "-w", "640", "-h", "360", "--debug"};
        for (const std::string& option : c.options)
            arguments.push_back(option == "P" ? std::to_string(listen)
                                              : option == "Q" ? std::to_string(peer.port()) : option);
        SCOPED_TRACE(arguments[6] + " " + arguments.back() + (c.environment.empty() ? "" : " " + c.environment[0]));
        GameProcess game(arguments, c.environment);
        ASSERT_TRUE(game.waitForWindow());
        ASSERT_TRUE(game.waitForLog("SDL2_0Application: New state created: TitleScreen"));
        clickIntoPlay(game, peer);
        EXPECT_TRUE(game.waitForLog("SDL2_0Application: New state created: GamePlayState"));
        EXPECT_NE(game.log().find(c.renderer), std::string::npos);
        // The renderer that was not chosen never says what OpenGL it runs on.
        const std::string other = std::string(c.renderer) == "GLESDrawer: " ? "GLImmediateDrawer: " : "GLESDrawer: ";
        EXPECT_EQ(game.log().find(other + "OpenGL implementation"), std::string::npos);
        EXPECT_NE(game.log().find(c.renderer + std::string("OpenGL implementation")), std::string::npos);
        EXPECT_EQ(game.log().find("GLESDrawer not supported. Falling back to GLImmediateDrawer") != std::string::npos,
                  !c.environment.empty());

        UdpReceiver probe;
        probe.sendTo(listen, entityMessage("/entity6/colour/r", 0.5f));
        double twice = 0.0;
        for (int attempt = 0; attempt < 20 && twice != 2.0; ++attempt)
            twice = perTick(peer, "/entity6/position/x", 5);
        EXPECT_DOUBLE_EQ(twice, 2.0);

        game.key("Escape");
        EXPECT_TRUE(game.waitForLog("SDL2_0Application: New state created: TitleScreen", 2));
        game.key("Escape");
        EXPECT_EQ(game.waitExit(), 0);
        EXPECT_TRUE(game.waitForLog("SDL2.0Main: Quitting."));
    }
}

TEST(BlimmerProcess, APortThatIsNotANumberFallsBackWithALogLine)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server and xdotool";
    // The fallback is the default send port, so this test needs that one.
    UdpReceiver peer(5679);
    ASSERT_EQ(peer.port(), 5679) << "UDP port 5679 on 127.0.0.1 is taken by another program; free it to run this test";
    GameProcess game({"-win", "-w", "640", "-h", "360", "--debug", "-lp", std::to_string(freePort()), "-sp", "port"});
    ASSERT_TRUE(game.waitForWindow());
    ASSERT_TRUE(game.waitForLog("SDL2_0Application: New state created: TitleScreen"));
    clickIntoPlay(game, peer);  // sent to 5679 all the same
    EXPECT_TRUE(game.waitForLog("GamePlayState: Send Port \"port\" is not a port number from 0 to 65535; using 5679"));
    game.terminate();
    EXPECT_EQ(game.waitExit(), 0);
}

// Two copies, each sending where the other listens. The test stands between them as a patch bay
// would, passing every datagram on unchanged, so that it sees what each sends.
TEST(BlimmerProcess, TwoCopiesWithSwappedPortsSeeEachOther)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server and xdotool";
    UdpReceiver fromFirst;
    UdpReceiver fromSecond;
    const uint16_t firstListens = freePort();
    uint16_t secondListens = freePort();
    while (secondListens == firstListens)
        secondListens = freePort();
    GameProcess first({"-win", "-w", "640", "-h", "360", "--debug", "-lp", std::to_string(firstListens), "-sp",
                       std::to_string(fromFirst.port())});
    ASSERT_TRUE(first.waitForWindow());
    ASSERT_TRUE(first.waitForLog("SDL2_0Application: New state created: TitleScreen"));
    clickIntoPlay(first, fromFirst);
    GameProcess second({"-win", "-w", "640", "-h", "360", "--debug", "-lp", std::to_string(secondListens), "-sp",
                        std::to_string(fromSecond.port())});
    ASSERT_TRUE(second.waitForWindow());
    ASSERT_TRUE(second.waitForLog("SDL2_0Application: New state created: TitleScreen"));
    clickIntoPlay(second, fromSecond);

    // Pass datagrams across and count, for each copy, twenty ticks (its "/player" bundles) and
    // its "/entity0" bundles in them. What each copy sent before both were in play is passed on
    // first, and ten more ticks are left for the other's entities to arrive. Counting goes by
    // ticks, not by the clock, so a slow machine only makes the test take longer.
    struct Counts
    {
        int warmTicks = 0;
        int players = 0;
        int entity0 = 0;
        bool done = false;
    };
    Counts counts[2];
    std::string datagram;
    for (int copy = 0; copy < 2; ++copy)
    {
        UdpReceiver& from = copy == 0 ? fromFirst : fromSecond;
        while (from.receive(datagram, 0))
            from.sendTo(copy == 0 ? secondListens : firstListens, datagram);
    }
    while (!(counts[0].done && counts[1].done) && TestSupport::millisecondsLeft() > 0)
    {
        for (int copy = 0; copy < 2; ++copy)
        {
            UdpReceiver& from = copy == 0 ? fromFirst : fromSecond;
            Counts& c = counts[copy];
            while (from.receive(datagram, 0))
            {
                from.sendTo(copy == 0 ? secondListens : firstListens, datagram);
                const std::string address = firstAddress(datagram);
                if (address == "/player/position/x")
                {
                    if (c.players >= 20)
                        c.done = true;
                    else if (c.warmTicks < 10)
                        ++c.warmTicks;
                    else
                        ++c.players;
                }
                else if (address == "/entity0/position/x" && c.players > 0 && !c.done)
                    ++c.entity0;
            }
        }
        pollfd waits[2] = {{fromFirst.descriptor(), POLLIN, 0}, {fromSecond.descriptor(), POLLIN, 0}};
        poll(waits, 2, TestSupport::boundedMilliseconds(5));
    }
    for (int copy = 0; copy < 2; ++copy)
    {
        SCOPED_TRACE(copy == 0 ? "first" : "second");
        ASSERT_TRUE(counts[copy].done) << "only " << counts[copy].players << " ticks counted";
        // Once the other's entities arrive, each local entity goes out twice a tick.
        EXPECT_NEAR(counts[copy].entity0, 2 * counts[copy].players, 2);
    }
    first.terminate();
    second.terminate();
    EXPECT_EQ(first.waitExit(), 0);
    EXPECT_EQ(second.waitExit(), 0);
}

// Without a display SDL falls back to a driver that shows nothing. The game says so on standard
// error and in its log and stops at once with a failure; a first run leaves no settings behind,
// and settings already there stay as they were.
TEST(BlimmerProcess, WithoutADisplayItSaysSoAndStops)
{
    const std::string advice = "no display: set DISPLAY or run under a desktop";
    const std::string config = "\xEF\xBB\xBF-w 800\n-win 1\n";
    const std::string keys = "\xEF\xBB\xBFP1Up W\n";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settingsBefore;
    };
    const std::vector<Case> cases = {
        {"a first run", {}},
        {"settings already there", {{"config.txt", config}, {"keyconfig.txt", keys}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameProcess game({"-win", "--debug"}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, c.settingsBefore);
        ASSERT_TRUE(game.started());
        EXPECT_EQ(game.waitExit(2000), 1) << "standard error: " << game.errors();
        EXPECT_NE(game.errors().find(advice), std::string::npos) << game.errors();
        EXPECT_NE(game.log().find("SDL2.0Application: Cannot draw: "), std::string::npos);
        EXPECT_NE(game.log().find(advice), std::string::npos);
        EXPECT_EQ(game.log().find("Initialisation complete."), std::string::npos);
        if (c.settingsBefore.empty())
        {
            EXPECT_FALSE(TestSupport::fileExists(game.settingsFile("config.txt")));
            EXPECT_FALSE(TestSupport::fileExists(game.settingsFile("keyconfig.txt")));
        }
        else
        {
            EXPECT_EQ(TestSupport::readFile(game.settingsFile("config.txt")), config);
            EXPECT_EQ(TestSupport::readFile(game.settingsFile("keyconfig.txt")), keys);
        }
    }
}

// The off-screen driver asked for by name is the user's choice: the game runs on it.
TEST(BlimmerProcess, AnOffScreenDriverAskedForRuns)
{
    GameProcess game({"-win", "-w", "640", "-h", "360", "--debug", "-lp", std::to_string(freePort())},
                     {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen"});
    ASSERT_TRUE(game.waitForLog("SDL2_0Application: New state created: TitleScreen")) << game.errors();
    EXPECT_EQ(game.log().find("Cannot draw"), std::string::npos);
    game.terminate();
    EXPECT_EQ(game.waitExit(), 0);
}

// A window the X server cannot make (SDL told to use a visual that does not exist) is reported
// and ends the start the same way.
TEST(BlimmerProcess, AWindowThatCannotBeMadeIsReported)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server and xdotool";
    GameProcess game({"-win", "-w", "320", "-h", "200", "--debug"}, {"SDL_VIDEO_X11_WINDOW_VISUALID=0x1"});
    ASSERT_TRUE(game.started());
    EXPECT_EQ(game.waitExit(), 1) << "standard error: " << game.errors();
    EXPECT_NE(game.errors().find("SDL2.0Application: Cannot draw: no window ("), std::string::npos) << game.errors();
    EXPECT_NE(game.log().find("SDL2.0Application: Could not create window: "), std::string::npos);
    EXPECT_FALSE(TestSupport::fileExists(game.settingsFile("config.txt")));
    EXPECT_FALSE(TestSupport::fileExists(game.settingsFile("keyconfig.txt")));
}

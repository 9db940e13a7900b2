// The whole road, as a user takes it: the launcher and the real Blimmer installed side by side
// in a temporary folder, the launcher started as its own process, and its window driven with
// real X input events (xdotool). The user picks the game, ticks "Add ports to Patcher", launches,
// starts a round in the game's window, adds a send box for an OSC program and drags a wire to it
// from the game's listen box; the OSC program (liblo) must then receive the game's messages.
//
// The launcher runs in another process, so the places to click are taken from the same
// components laid out here at the same size.
#include "FoundGames.h"
#include "app/MainContentComponent.h"
#include "PatchBayView.h"

#include "LibloPeer.h"
#include "RunCommand.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{
    // The size the launcher's window is given before the wire is dragged.
    constexpr int windowWidth = 700;
    constexpr int windowHeight = 450;

    bool run (const juce::StringArray& words, juce::String* output = nullptr)
    {
        return runCommand (words, output) == 0;
    }

    bool xdotool (const juce::StringArray& arguments, juce::String* output = nullptr)
    {
        juce::StringArray words { "xdotool" };
        words.addArray (arguments);
        return run (words, output);
    }

    // One bound for the whole test, set as it starts: every wait ends by then, so a window that
    // never comes fails the test within a minute instead of retry after retry.
    juce::uint32 testDeadline = 0;
    constexpr juce::uint32 testBoundMs = 60000;

    bool beforeDeadline() { return juce::Time::getMillisecondCounter() < testDeadline; }

    /** Waits until the condition holds, up to timeoutMs and never past the test's bound. */
    template <typename Condition>
    bool eventually (Condition condition, int timeoutMs = 20000)
    {
        const auto deadline = juce::jmin (testDeadline, juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs));
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (20);
        }
        return true;
    }

    /** A window's place and size on the screen, or an empty rectangle when it is gone. */
    juce::Rectangle<int> windowBounds (const juce::String& window)
    {
        juce::String shell;
        if (! xdotool ({ "getwindowgeometry", "--shell", window }, &shell))
            return {};
        juce::StringPairArray values;
        for (const auto& line : juce::StringArray::fromLines (shell))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
        return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(),
                 values["HEIGHT"].getIntValue() };
    }

    /** The window of that exact title and size, when there is one. Programs may make and drop
        windows of the same title on their way up (the framework's first one is 128 x 128). */
    juce::String findWindow (const juce::String& title, int width, int height)
    {
        juce::String found;
        if (! xdotool ({ "search", "--name", "^" + title + "$" }, &found))
            return {};
        for (const auto& window : juce::StringArray::fromLines (found.trim()))
            if (windowBounds (window).getWidth() == width && windowBounds (window).getHeight() == height)
                return window;
        return {};
    }

    bool clickAt (juce::Point<int> onScreen)
    {
        return xdotool ({ "mousemove", juce::String (onScreen.x), juce::String (onScreen.y), "click", "1" });
    }

    /** Clicks into a text field, selects what it holds and types text over it. */
    bool typeInto (juce::Point<int> onScreen, const juce::String& text, bool commit)
    {
        if (! clickAt (onScreen) || ! xdotool ({ "key", "--clearmodifiers", "ctrl+a" })
            || ! xdotool ({ "type", "--delay", "20", text }))
            return false;
        return ! commit || xdotool ({ "key", "Return" });
    }

    /** Where a component's point lies in its top-level parent, here the launcher's content. */
    juce::Point<int> inContent (juce::Component& content, juce::Component& component, juce::Point<int> point)
    {
        return content.getLocalPoint (&component, point);
    }

    template <typename Type>
    Type* findNamed (juce::Component& parent, const juce::String& name)
    {
        if (parent.getName() == name)
            if (auto* typed = dynamic_cast<Type*> (&parent))
                return typed;
        for (auto* child : parent.getChildren())
            if (auto* found = findNamed<Type> (*child, name))
                return found;
        return nullptr;
    }

    /** The processes running this executable, which the test started. */
    juce::Array<pid_t> processesOf (const juce::File& executable)
    {
        juce::Array<pid_t> pids;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            if (entry.getFile().getFileName().containsOnly ("0123456789")
                && entry.getFile().getChildFile ("exe").getLinkedTarget() == executable)
                pids.add (static_cast<pid_t> (entry.getFile().getFileName().getIntValue()));
        return pids;
    }

    /** Ends every process running this executable when it goes, however the test ends: a game
        started by the launcher is its own process and would outlive a failed test. */
    struct EndsProcessesOf
    {
        juce::File executable;
        ~EndsProcessesOf()
        {
            for (const auto pid : processesOf (executable))
                ::kill (pid, SIGKILL);
        }
    };
}

TEST (EndToEnd, TheGamesDatagramsReachAnOSCProgramAlongAWireDraggedInTheLauncher)
{
    // Stage the installed programs.
    const auto root = juce::File::createTempFile ("end-to-end");
    const auto prefix = root.getChildFile ("prefix");
    ASSERT_TRUE (run ({ CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.getFullPathName() }));
    const auto games = prefix.getChildFile ("lib/quintrel");
    const auto game = games.getChildFile ("Blimmer/Blimmer.app/Blimmer");
    ASSERT_TRUE (game.existsAsFile()) << "the game is not built";
    const EndsProcessesOf gameGuard { game };
    const EndsProcessesOf launcherGuard { games.getChildFile ("VARDENLauncher") };

    // The layout the launcher's window will have, from the same components going through the
    // same sizes: 600 x 400 at first, then larger, which moves the send boxes to their place.
    MainContentComponent layout (games);
    ASSERT_TRUE (waitForGames (layout));
    ASSERT_EQ (layout.getGames().size(), 1u);
    auto* table = findNamed<juce::TableListBox> (layout, "gameList");
    auto* listenPortEditor = findNamed<juce::TextEditor> (layout, "listenPortEditor");
    auto* sendAddressEditor = findNamed<juce::TextEditor> (layout, "sendAddressEditor");
    auto* sendPortEditor = findNamed<juce::TextEditor> (layout, "sendPortEditor");
    auto* tick = findNamed<juce::Button> (layout, "addToPatcherButton");
    auto* launch = findNamed<juce::Button> (layout, "launchGameButton");
    auto* tabs = dynamic_cast<juce::TabbedComponent*> (layout.getChildComponent (0));
    ASSERT_TRUE (table && listenPortEditor && sendAddressEditor && sendPortEditor && tick && launch && tabs);
    const auto centreOf = [&] (juce::Component& c) { return inContent (layout, c, c.getLocalBounds().getCentre()); };
    const auto row0 = inContent (layout, *table, table->getRowPosition (0, false).getCentre());
    const auto listenPortField = centreOf (*listenPortEditor);
    const auto sendAddressField = centreOf (*sendAddressEditor);
    const auto sendPortField = centreOf (*sendPortEditor);
    const auto tickBox = centreOf (*tick);
    const auto launchButton = centreOf (*launch);
    const auto patcherTab = centreOf (*tabs->getTabbedButtonBar().getTabButton (1));
    // Only the tab shown is among the content's children.
    tabs->setCurrentTabIndex (1);
    auto* addSendPort = findNamed<juce::Button> (layout, "addSendPortButton");
    auto* viewport = findNamed<juce::Viewport> (layout, "patchViewport");
    ASSERT_TRUE (addSendPort && viewport);
    const auto addSendPortButton = centreOf (*addSendPort);
    layout.setSize (windowWidth, windowHeight);
    // The drag starts a little right of the listen jack's centre and ends a little off the send
    // jack's, as a hand would.
    const auto patcherOrigin = inContent (layout, *viewport, {});
    const int patcherWidth = viewport->getViewedComponent()->getWidth();
    const auto listenJack = patcherOrigin + PatcherGeometry::listenBoxAt (0) + PatcherGeometry::listenJack + juce::Point<int> (6, 0);
    const auto sendBox1 = patcherOrigin + PatcherGeometry::sendBoxAt (patcherWidth, 1);
    const auto sendJack1 = sendBox1 + PatcherGeometry::sendJack + juce::Point<int> (2, -3);
    const auto sendPortLabel1 = sendBox1 + juce::Point<int> (12 + 64, 40 + 12);

    // The OSC program the game's messages are wired to, and the ports for the game.
    LibloPeer::Reader osc (true);
    const auto gameListenPort = pickFreeUdpPort();
    const auto gameSendPort = pickFreeUdpPort();

    // The launcher's environment is the game's: a silent sound device.
    setenv ("SDL_AUDIODRIVER", "dummy", 0);
    testDeadline = juce::Time::getMillisecondCounter() + testBoundMs;
    juce::ChildProcess launcher;
    ASSERT_TRUE (launcher.start (juce::StringArray (prefix.getChildFile ("bin/VARDENLauncher").getFullPathName()), 0));
    juce::String window;
    ASSERT_TRUE (eventually ([&] { return (window = findWindow ("VARDEN Launcher", 600, 400)).isNotEmpty(); }))
        << "the launcher's window \"VARDEN Launcher\" never appeared";
    // Without a window manager the window stays where it put itself.
    const auto origin = windowBounds (window).getPosition();

    // The game list: pick the game, set its ports, tick the box and launch. The game's window
    // options ride on the send address, which the launcher passes on as typed.
    ASSERT_TRUE (clickAt (origin + row0));
    ASSERT_TRUE (typeInto (origin + listenPortField, juce::String (gameListenPort), false));
    ASSERT_TRUE (typeInto (origin + sendAddressField, "127.0.0.1 -win -w 320 -h 180", false));
    ASSERT_TRUE (typeInto (origin + sendPortField, juce::String (gameSendPort), false));
    ASSERT_TRUE (clickAt (origin + tickBox));
    ASSERT_TRUE (clickAt (origin + launchButton));

    // The game's window comes up; it goes out of the launcher's way.
    juce::String gameWindow;
    ASSERT_TRUE (eventually ([&] { return (gameWindow = findWindow ("Blimmer", 320, 180)).isNotEmpty(); }))
        << "the game's window \"Blimmer\" never appeared";
    ASSERT_TRUE (xdotool ({ "windowmove", gameWindow, "0", "0" }));
    ASSERT_TRUE (eventually ([&] { return windowBounds (gameWindow).getPosition() == juce::Point<int>(); }));

    // The Patcher: a send box for the OSC program, the window made larger (which puts the send
    // boxes in their place), the box's port typed in, and the wire from the game's listen box.
    ASSERT_TRUE (clickAt (origin + patcherTab));
    ASSERT_TRUE (clickAt (origin + addSendPortButton));
    ASSERT_TRUE (xdotool ({ "windowsize", "--sync", window, juce::String (windowWidth), juce::String (windowHeight) }));
    ASSERT_TRUE (typeInto (origin + sendPortLabel1, juce::String (osc.port()), true));
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (origin.x + listenJack.x), juce::String (origin.y + listenJack.y),
                            "mousedown", "1",
                            "mousemove", "--sync", juce::String (origin.x + (listenJack.x + sendJack1.x) / 2),
                            juce::String (origin.y + (listenJack.y + sendJack1.y) / 2),
                            "mousemove", "--sync", juce::String (origin.x + sendJack1.x), juce::String (origin.y + sendJack1.y),
                            "mouseup", "1" }));

    // A click in the game's window starts a round once its title screen is up (under Xvfb that
    // takes the game some seconds); from then on the game's own messages arrive, forwarded byte
    // for byte, and liblo reads them.
    bool gotPlayer = false;
    while (! gotPlayer && beforeDeadline())
    {
        ASSERT_TRUE (xdotool ({ "mousemove", "--window", gameWindow, "160", "90", "click", "1" }));
        for (int poll = 0; poll < 10 && ! gotPlayer; ++poll)
        {
            osc.receive (50);
            for (const auto& message : osc.messages)
                gotPlayer = gotPlayer || (message.path == "/player/position/x" && message.types == "f");
        }
    }

    // The game outlives the launcher.
    launcher.kill();
    launcher.waitForProcessToFinish (5000);
    const auto running = processesOf (game);
    EXPECT_EQ (running.size(), 1) << "the game did not outlive the launcher";
    for (const auto pid : running)
        ::kill (pid, SIGTERM);
    EXPECT_TRUE (eventually ([&] { return processesOf (game).isEmpty(); }, 5000));
    root.deleteRecursively();

    EXPECT_TRUE (gotPlayer) << "liblo received " << osc.messages.size() << " messages, none from the game's player";
}

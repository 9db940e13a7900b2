// The "Launcher" tab on a real X server, over game folders in a temporary folder; launching
// starts the probe executable, which stands in for a game.
#include "PatchBayView.h"
#include "games/CommandLineSettingsComponent.h"
#include "games/GameListPanel.h"
#include "app/MainContentComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherPanel.h"
#include "app/TamselLAF.h"
#include "games/VARDENSettingsComponent.h"

#include "AlertWindows.h"
#include "FindChild.h"
#include "FoundGames.h"
#include "GameFolders.h"
#include "GoldenPicture.h"
#include "JucePrinters.h"
#include "TestDeadline.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{
    // Clicks and text changes are delivered as messages, so the tests let the message thread run
    // briefly before they look at the effect.
    void runPendingMessages()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    /** The launcher's window content over a games folder, with handles on the game list's parts. */
    struct Launcher
    {
        // Waits for the game list before collecting the handles, so a test can click a row at
        // once. The parts are found by type, by component name and by tab position: tab 0 is the
        // game list, and inside it tab 0 holds the OSC settings and tab 1 the command line.
        explicit Launcher (const juce::File& gamesFolder)
            : content (std::make_unique<MainContentComponent> (gamesFolder))
        {
            gamesFound = waitForGames (*content);
            tabs = findChild<juce::TabbedComponent> (*content);
            panel = dynamic_cast<GameListPanel*> (tabs->getTabContentComponent (0));
            table = findChild<juce::TableListBox> (*panel, "gameList");
            settingsTabs = findChild<juce::TabbedComponent> (*panel);
            osc = dynamic_cast<VARDENSettingsComponent*> (settingsTabs->getTabContentComponent (0));
            commandLine = dynamic_cast<CommandLineSettingsComponent*> (settingsTabs->getTabContentComponent (1));
            listenPort = findChild<juce::TextEditor> (*osc, "listenPortEditor");
            sendAddress = findChild<juce::TextEditor> (*osc, "sendAddressEditor");
            sendPort = findChild<juce::TextEditor> (*osc, "sendPortEditor");
            addToPatcher = findChild<juce::ToggleButton> (*osc, "addToPatcherButton");
            arguments = findChild<juce::TextEditor> (*commandLine, "new text editor");
            launchButton = findChild<juce::TextButton> (*panel, "launchGameButton");
        }

        // To be checked first in a test: a part that was renamed or moved leaves a null handle,
        // and the helpers below use the handles without looking. It is also false when the games
        // were not read in time.
        bool complete() const
        {
            return gamesFound && panel && table && osc && commandLine && listenPort && sendAddress && sendPort && addToPatcher
                   && arguments && launchButton;
        }

        /** A click on a row, as the table reports it: the row is selected, then the cell clicked. */
        void click (int row)
        {
            // Selecting alone loads nothing into the labels or editors; the cellClicked call after
            // it does. Both are needed to act like a mouse.
            table->selectRow (row);
            panel->cellClicked (row, 1, mouseEvent());
        }

        void doubleClick (int row)
        {
            // A real double click is preceded by a single one, which makes the row the current
            // game before the second call launches it.
            click (row);
            panel->cellDoubleClicked (row, 1, mouseEvent());
        }

        /** Typing into an editor: its change reaches the panel as the framework delivers it. */
        static void type (juce::TextEditor& editor, const juce::String& text)
        {
            // The true asks the editor to announce the change as typing would. That notice arrives
            // as a message, hence the dispatch that follows.
            editor.setText (text, true);
            runPendingMessages();
        }

        void pressLaunch()
        {
            // triggerClick posts the click instead of performing it, so without the dispatch the
            // launch would not have happened when this returns.
            launchButton->triggerClick();
            runPendingMessages();
        }

        juce::String label (const juce::String& name) const
        {
            return findChild<juce::Label> (*panel, name)->getText();
        }

        juce::MouseEvent mouseEvent()
        {
            const auto now = juce::Time::getCurrentTime();
            // One click without movement: both positions and both times are the same. The table is
            // given as the component the event belongs to.
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, table, table, now, {}, now, 1, false);
        }

        // Owns the whole component tree. The raw pointers below point into it and are dead as soon
        // as it is destroyed.
        std::unique_ptr<MainContentComponent> content;
        bool gamesFound = false;
        juce::TabbedComponent* tabs = nullptr;
        GameListPanel* panel = nullptr;
        juce::TableListBox* table = nullptr;
        juce::TabbedComponent* settingsTabs = nullptr;
        VARDENSettingsComponent* osc = nullptr;
        CommandLineSettingsComponent* commandLine = nullptr;
        juce::TextEditor* listenPort = nullptr;
        juce::TextEditor* sendAddress = nullptr;
        juce::TextEditor* sendPort = nullptr;
        juce::ToggleButton* addToPatcher = nullptr;
        juce::TextEditor* arguments = nullptr;
        juce::TextButton* launchButton = nullptr;
    };

    /** Two probe games, "First" and "Second", listed in whatever order the folder gives. */
    struct ProbeGames
    {
        ProbeGames()
        {
            for (const auto& name : { "First", "Second" })
            {
                // Both bundles are called Probe.app, so a bundle's name does not tell the games
                // apart; their folders, names and authors do.
                const auto game = folders.addGame (name, juce::String (name) + " Game\n" + name + " Author\nProbe.",
                                                   true, { "Probe.app" });
                GameFolders::installProbe (game.getChildFile ("Probe.app"));
            }
        }

        // Which game is in which row depends on the file system, so tests ask for the folder
        // behind a row rather than assume "First" is row 0. The probe's report is looked for
        // there.
        juce::File folderOf (const Launcher& launcher, int row) const
        {
            return launcher.content->getGames()[static_cast<size_t> (row)].file.getParentDirectory();
        }

        GameFolders folders;
    };
}

TEST (GameListPanel, BuildsTheTableLabelsButtonAndSettingsTabs)
{
    ProbeGames games;
    Launcher launcher (games.folders.root());
    ASSERT_TRUE (launcher.complete());
    auto& panel = *launcher.panel;
    // The expected bounds follow from this size with margins and gaps of 8. The right column is
    // 128 wide and starts at 600 - 8 - 128 = 464, which leaves 464 - 8 - 8 = 448 for the table.
    // The bottom row is 102 high and starts at 400 - 8 - 102 = 290, so the table ends at 282 and
    // is 274 high.
    panel.setSize (600, 400);
    EXPECT_EQ (launcher.table->getBounds(), juce::Rectangle<int> (8, 8, 448, 274));
    EXPECT_EQ (findChild<juce::Label> (panel, "gameNameLabel")->getBounds(), juce::Rectangle<int> (464, 120, 128, 24));
    EXPECT_EQ (findChild<juce::Label> (panel, "gameDescLabel")->getBounds(), juce::Rectangle<int> (464, 168, 128, 114));
    EXPECT_EQ (launcher.launchButton->getBounds(), juce::Rectangle<int> (464, 290, 128, 102));
    EXPECT_EQ (launcher.settingsTabs->getBounds(), juce::Rectangle<int> (8, 290, 448, 102));
    EXPECT_EQ (launcher.launchButton->getButtonText(), "Launch Game");

    EXPECT_EQ (launcher.table->getNumRows(), 2);
    auto& header = launcher.table->getHeader();
    EXPECT_EQ (header.getNumColumns (true), 2);
    EXPECT_EQ (header.getColumnName (1), "Game");
    EXPECT_EQ (header.getColumnName (2), "Author(s)");
    EXPECT_TRUE (header.isStretchToFitActive());

    EXPECT_EQ (launcher.settingsTabs->getTabNames(), juce::StringArray ({ "OSC Settings", "Command Line" }));
    EXPECT_EQ (launcher.settingsTabs->getCurrentTabIndex(), 0);
    // Until a game is clicked the labels hold these placeholder texts, even though two games are
    // listed.
    EXPECT_EQ (launcher.label ("gameNameLabel"), "Game Name");
    EXPECT_EQ (launcher.label ("gameAuthorLabel"), "Game Author(s)");
    EXPECT_EQ (launcher.label ("gameDescLabel"), "Game Description");
    // The values every game starts with; later tests expect them both in the editors and in the
    // launch arguments.
    EXPECT_EQ (launcher.listenPort->getText(), "5678");
    EXPECT_EQ (launcher.sendAddress->getText(), "127.0.0.1");
    EXPECT_EQ (launcher.sendPort->getText(), "10001");
    EXPECT_FALSE (launcher.addToPatcher->getToggleState());
    EXPECT_EQ (launcher.arguments->getText(), "");
    EXPECT_EQ (launcher.addToPatcher->getButtonText(), "Add ports to Patcher");

    // A header click changes the sort mark only; the rows stay in discovery order.
    header.setSortColumnId (1, false);
    launcher.click (0);
    EXPECT_EQ (launcher.label ("gameNameLabel"), launcher.content->getGames()[0].name);
}

// Settings belong to the game, not to the editors: a click stores nothing of its own but brings
// back what was typed for that row. The test changes different fields for the two games and goes
// back and forth between them, so a value that leaks from one to the other shows up.
TEST (GameListPanel, AClickShowsTheGameAndItsOwnSettings)
{
    ProbeGames games;
    Launcher launcher (games.folders.root());
    ASSERT_TRUE (launcher.complete());
    const auto& list = launcher.content->getGames();

    launcher.click (1);
    EXPECT_EQ (launcher.label ("gameNameLabel"), list[1].name);
    EXPECT_EQ (launcher.label ("gameAuthorLabel"), list[1].authors);
    EXPECT_EQ (launcher.label ("gameDescLabel"), "Probe.");
    Launcher::type (*launcher.listenPort, "7000");
    launcher.addToPatcher->triggerClick();
    runPendingMessages();
    Launcher::type (*launcher.arguments, "--second");

    // The other game still has the defaults, although the editors held 7000, a tick and "--second"
    // a moment ago.
    launcher.click (0);
    EXPECT_EQ (launcher.label ("gameNameLabel"), list[0].name);
    EXPECT_EQ (launcher.listenPort->getText(), "5678");
    EXPECT_FALSE (launcher.addToPatcher->getToggleState());
    EXPECT_EQ (launcher.arguments->getText(), "");
    // A click straight after a keystroke, before its change message is delivered, keeps it.
    launcher.sendAddress->setText ("10.0.0.9", true);
    launcher.click (1);
    EXPECT_EQ (launcher.listenPort->getText(), "7000");
    EXPECT_TRUE (launcher.addToPatcher->getToggleState());
    EXPECT_EQ (launcher.arguments->getText(), "--second");
    EXPECT_EQ (launcher.sendAddress->getText(), "127.0.0.1");
    runPendingMessages();
    // Back on row 0 the address is there, so the change still waiting at the click was stored for
    // the game it was typed for.
    launcher.click (0);
    EXPECT_EQ (launcher.sendAddress->getText(), "10.0.0.9");

    // Moving the selection with the keys loads nothing.
    launcher.table->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (launcher.table->getSelectedRow(), 1);
    // The table now marks row 1 while labels and editors still belong to row 0: the selected row
    // and the game shown can differ.
    EXPECT_EQ (launcher.label ("gameNameLabel"), list[0].name);
    EXPECT_EQ (launcher.sendAddress->getText(), "10.0.0.9");

    // Settings last for one run: a new launcher starts from the defaults.
    Launcher again (games.folders.root());
    again.click (1);
    EXPECT_EQ (again.listenPort->getText(), "5678");
}

// The probe writes down the words it was started with, so the tests compare what the game really
// received. Each waitForProbe takes its report away, which lets the same game be launched several
// times in a row.
TEST (GameListPanel, LaunchesWithTheOSCSettingsOrTheCommandLine)
{
    ProbeGames games;
    Launcher launcher (games.folders.root());
    ASSERT_TRUE (launcher.complete());

    // Nothing selected: the button does nothing. A row selected with the keys and Return
    // launch nothing either.
    launcher.pressLaunch();
    launcher.table->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (launcher.table->getSelectedRow(), 0);
    launcher.table->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runPendingMessages();
    // Proving that nothing started needs a wait. The 300 ms here give either game time to report,
    // so 10 ms are enough for the second.
    EXPECT_FALSE (waitForProbe (games.folderOf (launcher, 0), 300).has_value());
    EXPECT_FALSE (waitForProbe (games.folderOf (launcher, 1), 10).has_value());

    launcher.click (1);
    launcher.pressLaunch();
    auto report = waitForProbe (games.folderOf (launcher, 1));
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->words, juce::StringArray ({ "-lp", "5678", "-sa", "127.0.0.1", "-sp", "10001" }));
    EXPECT_EQ (report->workingFolder, games.folderOf (launcher, 1).getFullPathName());

    // Only the tab that is shown counts.
    launcher.click (0);
    Launcher::type (*launcher.arguments, "-lp 9000");
    launcher.settingsTabs->setCurrentTabIndex (1);
    // The double click clicks the row again first, which reloads the game's settings; "-lp 9000"
    // has to survive that. The OSC fields still hold their defaults but add nothing to the words.
    launcher.doubleClick (0);
    report = waitForProbe (games.folderOf (launcher, 0));
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->words, juce::StringArray ({ "-lp", "9000" }));

    // Texts are arguments, never commands.
    Launcher::type (*launcher.arguments, "; touch x $(touch x) \"a b\" * | touch x");
    launcher.pressLaunch();
    report = waitForProbe (games.folderOf (launcher, 0));
    ASSERT_TRUE (report.has_value());
    // The line is split at spaces, except between quotes, and the quotes stay in the word: "a b"
    // arrives as one word of five characters. Signs a shell would act on come through unchanged.
    EXPECT_EQ (report->words, juce::StringArray ({ ";", "touch", "x", "$(touch", "x)", "\"a b\"", "*", "|", "touch", "x" }));
    launcher.settingsTabs->setCurrentTabIndex (0);
    Launcher::type (*launcher.sendAddress, "127.0.0.1;touch x");
    Launcher::type (*launcher.sendPort, "$(touch x)");
    launcher.pressLaunch();
    report = waitForProbe (games.folderOf (launcher, 0));
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->words, juce::StringArray ({ "-lp", "5678", "-sa", "127.0.0.1;touch", "x", "-sp", "$(touch", "x)" }));
    // Had a shell run any of the texts, "touch x" would have left a file x in the folder it ran
    // in: a game's, or the one this test runs in.
    for (int row = 0; row < 2; ++row)
        EXPECT_FALSE (games.folderOf (launcher, row).getChildFile ("x").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("x").exists());
    EXPECT_TRUE (alertMessages ("Cannot start game").isEmpty());
}

// The launch is tried without the tick, with the tick from the other tab, with both conditions
// met, and once more with the same ports. Each time the Patcher's own counts are compared.
TEST (GameListPanel, TheTickBoxAddsTheGamesPortsToThePatcher)
{
    ProbeGames games;
    Launcher launcher (games.folders.root());
    ASSERT_TRUE (launcher.complete());
    auto* patcherPanel = dynamic_cast<PatcherPanel*> (launcher.tabs->getTabContentComponent (1));
    ASSERT_NE (patcherPanel, nullptr);
    auto& patcher = patcherPanel->getPatcher();

    // Without the tick, or from the "Command Line" tab, nothing reaches the Patcher.
    launcher.doubleClick (0);
    ASSERT_TRUE (waitForProbe (games.folderOf (launcher, 0)).has_value());
    // The tick is set here and stays set for the rest of the test, so the launch from the "Command
    // Line" tab shows that the tick alone is not enough.
    launcher.addToPatcher->triggerClick();
    runPendingMessages();
    launcher.settingsTabs->setCurrentTabIndex (1);
    launcher.pressLaunch();
    ASSERT_TRUE (waitForProbe (games.folderOf (launcher, 0)).has_value());
    EXPECT_EQ (patcher.getNumSendPorts(), 0);
    EXPECT_EQ (patcher.getNumListenPorts(), 0);

    // A send box for the game's listen port, a listen box (and its thread) for its send port.
    const auto sendPort = juce::String (pickFreeUdpPort());
    launcher.settingsTabs->setCurrentTabIndex (0);
    Launcher::type (*launcher.listenPort, "7001");
    Launcher::type (*launcher.sendPort, sendPort);
    launcher.pressLaunch();
    ASSERT_TRUE (waitForProbe (games.folderOf (launcher, 0)).has_value());
    ASSERT_EQ (patcher.getNumSendPorts(), 1);
    ASSERT_EQ (patcher.getNumListenPorts(), 1);
    ASSERT_EQ (numListenPorts (*launcher.content), 1);
    // The directions cross over: the port the game sends to is the one the Patcher listens on.
    EXPECT_EQ (listenPortAt (*launcher.content, 0).port, sendPort.getIntValue());

    // Twice: a second send box, and the same listen port refused with the usual warning.
    launcher.pressLaunch();
    ASSERT_TRUE (waitForProbe (games.folderOf (launcher, 0)).has_value());
    EXPECT_EQ (patcher.getNumSendPorts(), 2);
    EXPECT_EQ (patcher.getNumListenPorts(), 1);
    EXPECT_EQ (numListenPorts (*launcher.content), 1);
    EXPECT_EQ (alertMessages ("Cannot create port"), juce::StringArray ("This port is already in use."));
    closeAlertWindows();
}

// Gone.app is made as an empty folder and nothing is installed in it, so there is no executable to
// start. The warning is looked for straight after the double click, and it names the bundle rather
// than the game.
TEST (GameListPanel, AGameThatCannotStartIsReportedByItsBundle)
{
    GameFolders folders;
    const auto game = folders.addGame ("Gone", "Gone\nG.\nIts executable is missing.", true, { "Gone.app" });
    Launcher launcher (folders.root());
    ASSERT_TRUE (launcher.complete());

    launcher.doubleClick (0);
    const auto messages = alertMessages ("Cannot start game");
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("Could not start Gone.app")) << messages[0];
    closeAlertWindows();
}

TEST (GameListPanel, AGameThatEndsAtOnceIsReportedWithWhatItSaid)
{
    GameFolders folders;
    const auto game = folders.addGame ("Fails", "Fails\nF.\nEnds at once.", true, { "Fails.app" });
    // Here the start itself works: the script runs, writes one line to its error output and ends
    // with code 1. The failure can be known only afterwards.
    GameFolders::installScript (game.getChildFile ("Fails.app"),
                                "echo 'Fails: no display: set DISPLAY or run under a desktop' >&2\nexit 1");
    Launcher launcher (folders.root());
    ASSERT_TRUE (launcher.complete());

    launcher.doubleClick (0);
    juce::StringArray messages;
    // The warning comes some time after the double click, so the test asks repeatedly, for a
    // bounded time, and stops at the first message.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (TestSupport::boundedMilliseconds (10000));
    while (messages.isEmpty() && juce::Time::getMillisecondCounter() < end)
        messages = alertMessages ("Cannot start game");
    ASSERT_EQ (messages.size(), 1) << "no warning for a game that ended at once";
    // Checked from both ends, which leaves the words between "it ended " and the exit code open.
    // The script's error output must come last, after a blank line.
    EXPECT_TRUE (messages[0].startsWith ("Could not start Fails.app: it ended ")) << messages[0];
    EXPECT_TRUE (messages[0].endsWith ("with exit code 1.\n\nFails: no display: set DISPLAY or run under a desktop"))
        << messages[0];
    closeAlertWindows();
}

// With an empty list there is no game to store a setting for and none to launch. Typing, ticking
// and pressing the button must still pass without a crash, a warning or a port in the Patcher.
TEST (GameListPanel, WithoutGamesNothingHappens)
{
    GameFolders folders;
    Launcher launcher (folders.root());
    ASSERT_TRUE (launcher.complete());
    EXPECT_EQ (launcher.table->getNumRows(), 0);
    Launcher::type (*launcher.listenPort, "1234");
    Launcher::type (*launcher.arguments, "-x");
    launcher.addToPatcher->triggerClick();
    launcher.pressLaunch();
    EXPECT_TRUE (alertMessages ("Cannot start game").isEmpty());
    EXPECT_EQ (numListenPorts (*launcher.content), 0);
}

// The launcher is destroyed while the game runs. The game has to go on, belong to another parent
// process and leave no ended child of this process behind that nobody waited for.
TEST (GameListPanel, AStartedGameOutlivesTheLauncherAndLeavesNoZombie)
{
    ProbeGames games;
    // Held by pointer so that the test can destroy it in the middle, with the game folders still
    // in place.
    auto launcher = std::make_unique<Launcher> (games.folders.root());
    ASSERT_TRUE (launcher->complete());
    const auto folder = games.folderOf (*launcher, 0);
    const auto hold = folder.getChildFile ("hold");
    // Made before the launch and deleted at the very end, since the checks in between need a game
    // that is still running.
    ASSERT_TRUE (hold.create());

    launcher->doubleClick (0);
    const auto report = waitForProbe (folder);
    ASSERT_TRUE (report.has_value());
    launcher.reset();

    // Signal 0 is not delivered; kill only tells whether the process exists.
    EXPECT_EQ (::kill (report->pid, 0), 0) << "the game ended with the launcher";
    const pid_t parent = parentOf (report->pid);
    // parentOf gives 0 for a process that is gone or is a zombie, so this also rules out that kill
    // found a dead one.
    EXPECT_NE (parent, 0);
    EXPECT_NE (parent, getpid()) << "the game is still the launcher's child";
    // Counts every ended and unreaped child of the test process, including a helper process the
    // launch may have used in between.
    EXPECT_EQ (countZombieChildren(), 0);

    hold.deleteFile();
}

TEST (GameListPanel, PaintsLikeTheGoldenPicture)
{
    TamselLAF lookAndFeel;
    // The default is global and is not owned by the framework: lookAndFeel must stay alive as long
    // as it is set. The inner block destroys the launcher's components first, and only then is the
    // default put back.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        // Uses the fixture folder with its single game instead of a temporary one, so that texts,
        // screenshot and row are the same in every run.
        Launcher launcher (juce::File (LAUNCHER_FIXTURES_DIR).getChildFile ("games"));
        ASSERT_TRUE (launcher.complete());
        ASSERT_EQ (launcher.content->getGames().size(), 1u);
        launcher.panel->setSize (600, 400);
        launcher.click (0);
        // The size and the scale of 1.0 are fixed, so that one pixel of the snapshot is one pixel
        // of the panel and the coordinates below hold.
        const auto picture = launcher.panel->createComponentSnapshot (launcher.panel->getLocalBounds(), true, 1.0f);
        // The screenshot (160 x 100) fits the 128-pixel square above the labels, centred, as it is.
        EXPECT_EQ (picture.getPixelAt (528, 100), juce::Colour (30, 60, 35));
        // x 528 is the middle of the right column, 464 + 64. At y 22 the background still shows
        // and at y 26 it does not, so the upper edge of the picture, 128 x 80 after scaling, lies
        // between the two.
        EXPECT_EQ (picture.getPixelAt (528, 22), juce::Colour (0xffeeece1));
        EXPECT_NE (picture.getPixelAt (528, 26), juce::Colour (0xffeeece1));
        expectMatchesGolden (picture, "game_list.png");
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

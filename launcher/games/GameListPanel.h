#pragma once

#include "games/GameWatch.h"
#include "games/Screenshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class MainContentComponent;
class VARDENSettingsComponent;
class CommandLineSettingsComponent;

/** The "Launcher" tab: the games found beside the launcher with their details and screenshot,
    the launch settings of each game (kept for this run only) and the "Launch Game" button.

    Only a click on a row loads that game's details and settings; moving the selection with the
    keys does not. The settings editors always hold the settings of the game clicked last
    (selectedGame), and a launch reads them as they are. Message thread only. */
class GameListPanel : public juce::Component,
                      public juce::TableListBoxModel,
                      public juce::ChangeListener,
                      public juce::Button::Listener
{
public:
    /** One game's launch settings, exactly as typed. */
    struct SavedSettings
    {
        juce::String listenPort { "5678" };
        juce::String sendAddress { "127.0.0.1" };
        juce::String sendPort { "10001" };
        bool addPortsToPatcher = false;
        juce::String commandLineArgs;
    };

    explicit GameListPanel (MainContentComponent* mainContent);
    ~GameListPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;

    void buttonClicked (juce::Button*) override;

    /** Starts the selected game with the arguments of the settings tab that is shown. A game
        that cannot be started, or that fails within its first seconds, is reported in a
        warning box. */
    void launchSelectedGame();

    /** More games were found: they are listed, each with the default settings. */
    void gamesAdded();

    /** The screenshot shown now, as drawn, and those decoded for the games shown last. */
    const juce::Image& getCurrentScreenshot() const { return currentScreenshot; }
    const Screenshot::RecentlyShown& getScreenshots() const { return screenshots; }

private:
    void storeSettings (juce::ChangeBroadcaster* source);
    static void reportFailedStart (const juce::String& bundleName, const juce::String& reason);

    MainContentComponent& mainContent;
    // Scaled down to what the page shows; the few shown last are kept decoded.
    juce::Image currentScreenshot;
    Screenshot::RecentlyShown screenshots;
    std::vector<SavedSettings> savedSettings;
    int selectedGame = 0;

    juce::TableListBox gameList { "gameList", this };
    juce::Label gameNameLabel { "gameNameLabel", "Game Name" };
    juce::Label gameAuthorLabel { "gameAuthorLabel", "Game Author(s)" };
    juce::Label gameDescLabel { "gameDescLabel", "Game Description" };
    juce::TextButton launchGameButton { "launchGameButton" };
    juce::TabbedComponent settingsTabs { juce::TabbedButtonBar::TabsAtTop };
    // Owned by settingsTabs.
    VARDENSettingsComponent* oscSettings = nullptr;
    CommandLineSettingsComponent* commandLineSettings = nullptr;
    GameWatch startedGames { [] (const juce::String& bundleName, const GameProcess::Ending& ending)
                             { reportFailedStart (bundleName, ending.describe()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameListPanel)
};

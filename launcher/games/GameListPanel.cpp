/*
 * Shows the games in a table with the clicked one's details beside it, keeps settings for each
 * game and starts the selected one. savedSettings runs parallel to the main content's game list,
 * and selectedGame tells which entry the two settings tabs belong to. An edit reaches
 * storeSettings through a change message. A click stores both tabs for the old game, moves
 * selectedGame and then fills the tabs for the new one. Launching reads the tabs directly, not
 * savedSettings.
 */
#include "games/GameListPanel.h"

#include "games/CommandLineSettingsComponent.h"
#include "games/GameProcess.h"
#include "app/LauncherLabels.h"
#include "app/MainContentComponent.h"
#include "games/VARDENSettingsComponent.h"

namespace
{
    const juce::Colour paper (0xffeeece1);
    const juce::Colour selectionBlue (0xffb0b0ff);

    enum ColumnIds { gameColumn = 1, authorsColumn = 2 };
    enum SettingsTabs { oscSettingsTab = 0, commandLineTab = 1 };

    /** The side of the screenshot's square in the screen's pixels, where the page is shown. */
    int shownPixels (const juce::Component& page)
    {
        // A page that is not on screen yet has no peer, so the primary display's scale stands in
        // for that of its window.
        double scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        if (auto* peer = page.getPeer())
            scale *= peer->getPlatformScaleFactor();
        else if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            scale *= display->scale;
        // The limits keep the result between one and four times shownSide: a scale of 0.5 still
        // gives the full side, and a scale of 6 gives four times the side.
        return juce::roundToInt (Screenshot::shownSide * juce::jlimit (1.0, 4.0, scale));
    }
}

GameListPanel::GameListPanel (MainContentComponent* mainContent_)
    : mainContent (*mainContent_),
      savedSettings (mainContent.getGames().size())
{
    addAndMakeVisible (gameList);
    auto& header = gameList.getHeader();
    header.addColumn ("Game", gameColumn, 256, 30, -1, juce::TableHeaderComponent::defaultFlags);
    header.addColumn ("Author(s)", authorsColumn, 192, 30, -1, juce::TableHeaderComponent::defaultFlags);
    header.setStretchToFitActive (true);

    LauncherLabels::setUp (gameNameLabel, juce::Font (15.0f, juce::Font::bold), juce::Justification::centred);
    LauncherLabels::setUp (gameAuthorLabel, juce::Font (15.0f, juce::Font::italic), juce::Justification::centred);
    LauncherLabels::setUp (gameDescLabel, juce::Font (15.0f, juce::Font::plain), juce::Justification::topLeft);
    addAndMakeVisible (gameNameLabel);
    addAndMakeVisible (gameAuthorLabel);
    addAndMakeVisible (gameDescLabel);

    launchGameButton.setButtonText ("Launch Game");
    launchGameButton.addListener (this);
    addAndMakeVisible (launchGameButton);

    settingsTabs.setTabBarDepth (30);
    // The tabs own both pages, as the last argument of addTab says. These pointers are kept only
    // to reach the pages and must not be deleted here.
    oscSettings = new VARDENSettingsComponent();
    commandLineSettings = new CommandLineSettingsComponent();
    settingsTabs.addTab ("OSC Settings", paper, oscSettings, true);
    settingsTabs.addTab ("Command Line", paper, commandLineSettings, true);
    settingsTabs.setCurrentTabIndex (oscSettingsTab);
    addAndMakeVisible (settingsTabs);
    oscSettings->addChangeListener (this);
    commandLineSettings->addChangeListener (this);

    setSize (600, 400);
}

GameListPanel::~GameListPanel()
{
    // The pages still exist at this point, because the tabs that own them are destroyed only after
    // this body has run.
    oscSettings->removeChangeListener (this);
    commandLineSettings->removeChangeListener (this);
    launchGameButton.removeListener (this);
}

void GameListPanel::paint (juce::Graphics& g)
{
    g.fillAll (paper);
    // A one-pixel dark frame around the table.
    g.setColour (juce::Colour (0x60000000));
    // Two pixels wider and taller than the table's bounds in resized, so the two must change
    // together. At 600 by 400 the frame is 450 by 276 and the table 448 by 274; the table covers
    // all but the edge.
    g.fillRect (7, 7, getWidth() - 150, getHeight() - 124);

    if (currentScreenshot.isValid())
    {
        // Images take the opacity of the current colour; the screenshot is drawn as it is.
        g.setOpacity (1.0f);
        g.drawImageWithin (currentScreenshot, getWidth() - 136, 0, 128, 128, juce::RectanglePlacement::centred);
    }
}

void GameListPanel::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    gameList.setBounds (8, 8, width - 152, height - 126);
    gameNameLabel.setBounds (width - 136, 120, 128, 24);
    gameAuthorLabel.setBounds (width - 136, 144, 128, 24);
    // The 286 is the 168 above the text plus 118 below it, which leaves eight pixels before the
    // button. At a height of 400 the text runs from 168 to 282 and the button starts at 290.
    gameDescLabel.setBounds (width - 136, 168, 128, height - 286);
    launchGameButton.setBounds (width - 136, height - 110, 128, 102);
    settingsTabs.setBounds (8, height - 110, width - 152, 102);
}

void GameListPanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    storeSettings (source);
}

void GameListPanel::storeSettings (juce::ChangeBroadcaster* source)
{
    if (! juce::isPositiveAndBelow (selectedGame, static_cast<int> (savedSettings.size())))
        return;  // no games: nothing to keep

    auto& settings = savedSettings[static_cast<size_t> (selectedGame)];
    // Only the fields of the page that sent the message are copied; the other page's stored values
    // stay as they are.
    if (source == oscSettings)
    {
        settings.listenPort = oscSettings->getListenPort();
        settings.sendAddress = oscSettings->getSendAddress();
        settings.sendPort = oscSettings->getSendPort();
        settings.addPortsToPatcher = oscSettings->getAddPortsToPatcher();
    }
    else if (source == commandLineSettings)
    {
        settings.commandLineArgs = commandLineSettings->getCommandLineArgs();
    }
}

void GameListPanel::gamesAdded()
{
    // Existing entries keep their index and new ones start with default settings, so each game
    // keeps its own settings only if new games are added at the end of the list.
    savedSettings.resize (mainContent.getGames().size());
    gameList.updateContent();
    gameList.repaint();
}

int GameListPanel::getNumRows()
{
    return static_cast<int> (mainContent.getGames().size());
}

void GameListPanel::paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
    {
        g.setGradientFill (juce::ColourGradient (selectionBlue.brighter (0.4f), 0.0f, 0.0f,
                                                 selectionBlue.darker (0.125f), 0.0f, static_cast<float> (height),
                                                 false));
        g.fillRect (0, 0, width, height);
    }
    else
    {
        g.fillAll (rowNumber % 2 != 0 ? juce::Colour (0xffe8e8e8) : juce::Colours::white);
    }
}

void GameListPanel::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected)
{
    const auto& games = mainContent.getGames();
    // A table can ask for a row past the last game, for instance just after its content changed,
    // so the index is checked before use.
    if (! juce::isPositiveAndBelow (rowNumber, static_cast<int> (games.size())))
        return;

    const auto& game = games[static_cast<size_t> (rowNumber)];
    const juce::String* text = nullptr;
    if (columnId == gameColumn)
        text = &game.name;
    else if (columnId == authorsColumn)
        text = &game.authors;
    else
        return;

    if (rowIsSelected)
    {
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (14.0f, juce::Font::bold));
    }
    else
    {
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font());
    }
    // A long text is squeezed to no less than 70 percent of its width, then cut with an ellipsis,
    // as it has one line only.
    g.drawFittedText (*text, 2, 0, width - 4, height, juce::Justification::centredLeft, 1, 0.7f);
}

void GameListPanel::cellClicked (int rowNumber, int, const juce::MouseEvent&)
{
    const auto& games = mainContent.getGames();
    if (! juce::isPositiveAndBelow (rowNumber, static_cast<int> (games.size())))
        return;

    // The editors' change messages arrive asynchronously: keep what was typed for the game
    // clicked before, so that a click following a keystroke at once loses nothing.
    storeSettings (oscSettings);
    storeSettings (commandLineSettings);

    const auto& game = games[static_cast<size_t> (rowNumber)];
    gameNameLabel.setText (game.name, juce::dontSendNotification);
    gameAuthorLabel.setText (game.authors, juce::dontSendNotification);
    gameDescLabel.setText (game.description, juce::dontSendNotification);
    currentScreenshot = screenshots.get (game.screenshotFile, shownPixels (*this));
    // Moved after the old game's edits are stored and before the tabs are refilled. A change
    // message still on its way from the old game then finds the new game's values in the tabs and
    // stores them under the new game.
    selectedGame = rowNumber;

    // The row was checked against the games, not against this vector, so it relies on gamesAdded
    // having kept both the same length.
    const auto& settings = savedSettings[static_cast<size_t> (rowNumber)];
    oscSettings->setListenPort (settings.listenPort);
    oscSettings->setSendAddress (settings.sendAddress);
    oscSettings->setSendPort (settings.sendPort);
    oscSettings->setAddPortsToPatcher (settings.addPortsToPatcher);
    commandLineSettings->setCommandLineArgs (settings.commandLineArgs);

    repaint();
}

void GameListPanel::cellDoubleClicked (int, int, const juce::MouseEvent&)
{
    // The first click of the pair has already selected the row, so the launch can go by the
    // table's selection.
    launchSelectedGame();
}

void GameListPanel::buttonClicked (juce::Button* button)
{
    if (button == &launchGameButton)
        launchSelectedGame();
}

void GameListPanel::launchSelectedGame()
{
    const auto& games = mainContent.getGames();
    // Gives -1 when no row is selected, which the range check below turns away.
    const int row = gameList.getSelectedRow (0);
    if (! juce::isPositiveAndBelow (row, static_cast<int> (games.size())))
        return;
    const auto& game = games[static_cast<size_t> (row)];

    // Only the tab that is shown counts.
    juce::String arguments;
    if (settingsTabs.getCurrentTabIndex() == commandLineTab)
    {
        arguments = commandLineSettings->getCommandLineArgs();
    }
    else
    {
        const auto listenPort = oscSettings->getListenPort();
        const auto sendAddress = oscSettings->getSendAddress();
        const auto sendPort = oscSettings->getSendPort();
        // Done before the start is tried, so the ports are added even when the game then fails to
        // start.
        if (oscSettings->getAddPortsToPatcher())
            mainContent.addGameToPatcher (game.name, listenPort, sendAddress, sendPort);
        // Ports 8000 and 9000 with the address localhost give "-lp 8000 -sa localhost -sp 9000".
        arguments = "-lp " + listenPort + " -sa " + sendAddress + " -sp " + sendPort;
    }

    // Passed to startedGames only after a successful start; otherwise it is dropped when this
    // method returns.
    GameProcess::Watch watch;
    const auto started = GameProcess::start (game.file, arguments, &watch);
    if (started.failed())
        reportFailedStart (game.file.getFileName(), started.getErrorMessage());
    else
        startedGames.watch (game.file.getFileName(), std::move (watch));
}

void GameListPanel::reportFailedStart (const juce::String& bundleName, const juce::String& reason)
{
    // Returns at once instead of waiting for the user to close the box, so the message loop keeps
    // running.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot start game",
                                            "Could not start " + bundleName + ": " + reason);
}

#pragma once

#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The main window's content: the "Launcher" and "Patcher" tabs, the machine's address, the games
    found beside the launcher and the patch bay's engine that the Patcher draws. Everything here
    runs on the message thread. */
class MainContentComponent : public juce::Component
{
public:
    /** One game found beside the launcher. */
    struct GameDetails
    {
        juce::String name;
        juce::String authors;
        juce::String description;
        juce::Image screenshot;
        juce::File file;  // the game's application folder, which is what gets started
    };

    /** Lists the games found beside the launcher. */
    MainContentComponent();
    /** Lists the games found in gamesFolder instead (a staged or test folder). */
    explicit MainContentComponent (const juce::File& gamesFolder);
    ~MainContentComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Adds a game's two ports to the Patcher tab. */
    void addGameToPatcher (const juce::String& gameName, const juce::String& listenPort,
                           const juce::String& sendAddress, const juce::String& sendPort);

    /** Adds the boxes and wires of a saved patch to the Patcher tab; a file that cannot be
        opened is reported to the user. Returns whether the patch was added. */
    bool openPatch (const juce::File& file);

    /** Fills the list of games from the sub-folders of the games folder, once, before the tabs
        are built. A game folder without its metadata is listed as "???" with a warning box. */
    void discoverGames();

    const std::vector<GameDetails>& getGames() const { return games; }

    /** The patch bay's engine, which owns every listen port, send port and wire. */
    PatchBay& getPatchBay() { return *patchBay; }

private:
    /** Looks the machine's addresses up on a thread of its own (the host name may wait for a
        name server) and shows them when they are known. */
    void showReachableAddress();

    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::Label> ipAddressLabel;
    // Shows the address label's list of every address this machine can be reached at.
    juce::TooltipWindow tooltipWindow { this };
    std::vector<GameDetails> games;
    // Outlives the tabs, whose Patcher calls it.
    std::unique_ptr<PatchBay> patchBay;
    const juce::File gamesFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

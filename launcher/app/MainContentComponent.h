#pragma once

#include "forwarding/HeadlessMode.h"
#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace GameDiscovery { struct Warnings; }
class BayWebService;
class WebTokens;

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
        juce::File screenshotFile;  // decoded only when the game is shown; none when not to be shown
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

    /** Starts finding the games in the sub-folders of the games folder, once, on a thread of its
        own: the window shows at once and the list fills in as folders are read. When all are
        read, whatever went wrong (game folders without their metadata, listed as "???", among
        it) is told in one warning box. */
    void discoverGames();

    /** The games found so far, in the order the folders are listed. */
    const std::vector<GameDetails>& getGames() const { return games; }
    /** True until every game folder has been read. */
    bool isFindingGames() const { return findingGames; }

    /** The patch bay's engine, which owns every listen port, send port and wire. */
    PatchBay& getPatchBay() { return *patchBay; }

    /** Serves the patch bay in a browser as --web asks (the window's command line), its token
        from web.tokenFile or the default file; false with a message for the user. */
    bool startWeb (const HeadlessMode::Options::Web& web, juce::String& error);
    /** The web service while it serves, or null. */
    BayWebService* getWebService() const { return webService.get(); }

private:
    /** Looks the machine's addresses up on a thread of its own (the host name may wait for a
        name server) and shows them when they are known. */
    void showReachableAddress();
    /** From the game finder: games read since its last batch, and then whether it has finished. */
    void gamesFound (std::vector<GameDetails>&& found, const GameDiscovery::Warnings* finished);

    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::Label> ipAddressLabel;
    // Shows the address label's list of every address this machine can be reached at.
    juce::TooltipWindow tooltipWindow { this };
    std::vector<GameDetails> games;
    bool findingGames = false;
    std::atomic<bool> stopFindingGames { false };
    std::thread gameFinder;
    // Outlives the tabs, whose Patcher calls it.
    std::unique_ptr<PatchBay> patchBay;
    // The bay in a browser: the tokens outlive the service, which goes before the engine. The
    // ticker runs only while a page is connected.
    class WebTicker;
    std::unique_ptr<WebTokens> webTokens;
    std::unique_ptr<BayWebService> webService;
    std::unique_ptr<WebTicker> webTicker;
    const juce::File gamesFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

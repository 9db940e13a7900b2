#pragma once

#include "OSCThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The main window's content: the "Launcher" and "Patcher" tabs, the machine's address, the games
    found beside the launcher and the forwarding threads, one per listen port of the Patcher.
    Everything here runs on the message thread. */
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

    // Forwarding. Listen ports are indexes into the threads, in the order they were added;
    // an index out of range is ignored. Port numbers keep their low 16 bits.

    /** Starts a forwarding thread for port. A port already listened on is refused with a
        warning box; returns whether a thread was made, so the caller can keep its listen
        boxes in step with the threads. A port the system will not bind still gets its thread
        (which sleeps until the port is set again) and a warning box with the system's reason. */
    bool addListenPort (int port);
    void setListenPort (int listenIndex, int port);

    /** Whether the listen port of that index is bound and forwarding; false for an unknown index.
        Changes only through addListenPort and setListenPort. */
    bool isListening (int listenIndex) const;
    /** Why listen port listenIndex is not received on, as the warning box says it; empty while it is. */
    juce::String getListenError (int listenIndex) const;
    void addSendDestination (int listenIndex, const juce::String& address, int port);
    void removeSendDestination (int listenIndex, const juce::String& address, int port);
    void setSendPort (int listenIndex, int destinationIndex, int port);
    void setSendAddress (int listenIndex, int destinationIndex, const juce::String& address);

    int getNumOSCThreads() const { return static_cast<int> (oscThreads.size()); }
    OSCThread* getOSCThread (int listenIndex) const;

private:
    void warnIfNotListening (const OSCThread& thread) const;

    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::Label> ipAddressLabel;
    // Shows the address label's list of every address this machine can be reached at.
    juce::TooltipWindow tooltipWindow { this };
    std::vector<GameDetails> games;
    std::vector<std::unique_ptr<OSCThread>> oscThreads;
    const juce::File gamesFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

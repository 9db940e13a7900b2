#pragma once

#include "forwarding/BayDiscovery.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Patcher;

/** The Patcher on the network: its listen boxes described by OSCQuery and advertised by
    Zeroconf, its send boxes bound to a service following it, and the "Found on the Network"
    window, which lists every OSC service and OSCQuery server found (name, host, port,
    transport; for an OSCQuery server its tree of addresses, fetched over HTTP) and adds a send
    box bound to the one chosen. Message thread only; update() comes with the Patcher's
    traffic, and at once when what is found changes. */
class FoundOnNetwork : private juce::AsyncUpdater
{
public:
    explicit FoundOnNetwork (Patcher& patcher);
    ~FoundOnNetwork() override;

    /** Serves, advertises and follows as the boxes are now; logs what a send box found or lost. */
    void update();

    /** Opens the window (or brings it to the front). */
    void showWindow();
    bool isWindowOpen() const { return window != nullptr; }
    /** The window's rows as shown, and where one is on screen; empty while it is closed. */
    juce::StringArray getRowTexts() const;
    juce::Rectangle<int> getRowScreenBounds (int row) const;
    void closeWindow();

    /** Adds a send box bound to the service of that name, below the others. */
    PatchBay::Id addSendBoxFor (const juce::String& service);

    std::vector<ServiceFollower::Found> getServices() const { return discovery->getServices(); }
    std::uint16_t getQueryPort (PatchBay::Id listen) const { return discovery->getQueryPort (listen); }
    /** Why nothing can be found, or empty while Zeroconf is on. */
    juce::String getOffReason() const { return offReason; }

    class Window;

private:
    void handleAsyncUpdate() override;

    Patcher& patcher;
    std::unique_ptr<BayDiscovery> discovery;
    juce::String offReason;
    std::unique_ptr<Window> window;

    JUCE_DECLARE_NON_COPYABLE (FoundOnNetwork)
};

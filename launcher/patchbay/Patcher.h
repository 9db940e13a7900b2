#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/patch/PatchFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

class ListenPortComponent;
class SendPortComponent;
class WireCanvas;
class WiringGesture;
class TrafficView;
class PatcherMenus;
class FoundOnNetwork;

/** The patch bay: listen boxes on the left, send boxes on the right, and the wires between them.
    It draws what the patch bay's engine holds and calls the engine for every change: each box
    stands for one engine port and each drawn wire for one engine wire, by id. The Patcher lays
    the boxes out and finds them by id; its parts do the rest: the wire canvas draws and finds
    wires, the wiring gesture makes and moves them, the traffic view shows what flows, and the
    menus offer what can be done to a box or a wire. Message thread only. */
class Patcher : public juce::Component,
                public juce::ChangeListener,
                public juce::TooltipClient,
                private PatchBay::ChangeListener,
                private juce::AsyncUpdater
{
public:
    explicit Patcher (PatchBay& patchBay);
    ~Patcher() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    /** A box's edit committed: only what differs from the engine is changed there. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** A right click on a wire, or on its midpoint handle, opens the wire's menu; one on the
        empty Patcher offers a "Replay" box. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Over a filtered or muted wire: what it lets through. */
    juce::String getTooltip() override;

    /** Adds a listen box and its port. Empty texts take "Game Name" and the next default port. A
        text that is no port (PortText), or a port that another box already listens on, is
        refused with a warning and no box is added;
        returns whether the box was added. A port the system will not bind gets its box (shown
        red) and a warning with the system's reason. */
    bool addListenPort (const juce::String& gameName, const juce::String& port);

    /** Adds a send box. Empty texts take "Game Name", "127.0.0.1" and the next default port. It
        becomes a destination only once it is wired. A text that is no port is refused with a
        warning and no box is added; returns whether the box was added. */
    bool addSendPort (const juce::String& gameName, const juce::String& address, const juce::String& port);

    /** A box for an engine port made elsewhere (by a patch, or as a replay source), below the
        boxes of its side. */
    ListenPortComponent& addListenBox (PatchBay::Id id, const juce::String& name, const juce::String& portText);
    SendPortComponent& addSendBox (PatchBay::Id id, const juce::String& name, const juce::String& address,
                                   const juce::String& portText);

    /** The boxes' texts and the wires, as a patch file holds them. */
    PatchFile::Patch getPatch() const;

    /** Adds the patch's boxes after those already here and wires them as the patch says. Every
        listen port is checked first: one that is already listened on (here or by another
        program) or cannot be bound refuses the whole patch, with a message for the user, and
        nothing changes. */
    bool addPatch (const PatchFile::Patch& patch, juce::String& error);

    // The boxes, by the engine's id and in the order they are shown, top to bottom.
    ListenPortComponent* getListenBox (PatchBay::Id listen) const;
    SendPortComponent* getSendBox (PatchBay::Id send) const;
    const std::vector<ListenPortComponent*>& getListenBoxes() const { return listenOrder; }
    const std::vector<SendPortComponent*>& getSendBoxes() const { return sendOrder; }
    int getNumListenPorts() const { return static_cast<int> (listenOrder.size()); }
    int getNumSendPorts() const { return static_cast<int> (sendOrder.size()); }

    /** The engine's wires of a listen box that are drawn, in wiring order: a wire picked up by
        the gesture in progress is left out. */
    std::vector<PatchBay::Id> getWires (PatchBay::Id listen) const;

    /** Where a wire leaves a listen box at boxPosition, and where one enters a send box. */
    static juce::Point<int> listenJackFor (juce::Point<int> boxPosition) { return boxPosition + juce::Point<int> (128, 24); }
    static juce::Point<int> sendJackFor (juce::Point<int> boxPosition) { return boxPosition + juce::Point<int> (12, 32); }
    /** Draws every wire anew from where its boxes are now. */
    void rebuildPaths();

    /** Shows on a listen box whether its port is received on, and why not. */
    void showListenState (ListenPortComponent& box);

    /** Shows what the engine holds now, whoever changed it (a page in a browser, a script):
        a box for each port that has none, none for a port that is gone, and each box's name,
        port and address as the engine has them; then the wires and tags. Called soon after any
        change to the engine, and at once here. */
    void showEngine();

    WireCanvas& getCanvas() const { return *canvas; }
    WiringGesture& getGesture() const { return *gesture; }
    TrafficView& getTraffic() const { return *traffic; }
    PatcherMenus& getMenus() const { return *menus; }
    FoundOnNetwork& getNetwork() const { return *network; }
    PatchBay& getPatchBay() const { return patchBay; }

private:
    void patchBayChanged (PatchBay::Id changed) override;
    void handleAsyncUpdate() override;
    template <typename Box>
    void stack (std::vector<Box*>& order, int rowHeight, int x);
    void listenBoxEdited (ListenPortComponent& box);
    void sendBoxEdited (SendPortComponent& box);

    PatchBay& patchBay;

    std::map<PatchBay::Id, std::unique_ptr<ListenPortComponent>> listenBoxes;
    std::vector<ListenPortComponent*> listenOrder;
    int nextListenPort = 10001;
    std::map<PatchBay::Id, std::unique_ptr<SendPortComponent>> sendBoxes;
    std::vector<SendPortComponent*> sendOrder;
    int nextSendPort = 5678;

    // The parts go before the boxes, the traffic view (with its timer and monitors) first.
    std::unique_ptr<WireCanvas> canvas;
    std::unique_ptr<WiringGesture> gesture;
    std::unique_ptr<PatcherMenus> menus;
    std::unique_ptr<FoundOnNetwork> network;
    std::unique_ptr<TrafficView> traffic;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Patcher)
};

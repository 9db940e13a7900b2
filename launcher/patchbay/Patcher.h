#pragma once

#include "patchbay/MessageMonitor.h"
#include "forwarding/PatchBay.h"
#include "forwarding/PatchFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

class ListenPortComponent;
class SendPortComponent;

/** The patch bay: listen boxes on the left, send boxes on the right, and the wires between them.
    It draws what the patch bay's engine holds and calls the engine for every change: each box
    stands for one engine port and each drawn wire for one engine wire, by id. Message thread
    only. */
class Patcher : public juce::Component,
                public juce::ChangeListener,
                public juce::TooltipClient
{
public:
    explicit Patcher (PatchBay& patchBay);
    ~Patcher() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** A right click on a wire, or on its midpoint handle, opens the wire's menu; one on the
        empty Patcher offers a "Replay" box. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Over a filtered or muted wire: what it lets through. */
    juce::String getTooltip() override;

    // Routing by OSC address, wire by wire.
    /** The drawn wire within a few pixels of position (the nearest one), or noId. */
    PatchBay::Id wireAt (juce::Point<float> position) const;
    /** The handle in the middle of a drawn wire, where its menu is easy to find. */
    juce::Point<float> getWireHandle (PatchBay::Id wire) const;
    /** The wire's menu: its route, and mute. */
    void showWireMenu (PatchBay::Id wire);
    /** Opens the dialog that edits the wire's patterns and rewrite. */
    void editWireRoute (PatchBay::Id wire);
    /** Gives the wire a route; one the engine refuses is shown to the user with why, and the
        wire keeps the route it had. Returns whether it was taken. */
    bool setWireRoute (PatchBay::Id wire, const WireFilter::Route& route);
    void setWireMuted (PatchBay::Id wire, bool muted);
    /** The patterns as the dialog's field holds them: separated by blanks (an OSC address holds none). */
    static juce::StringArray splitPatterns (const juce::String& text);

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

    /** The boxes' texts and the wires, as a patch file holds them. */
    PatchFile::Patch getPatch() const;

    /** Adds the patch's boxes after those already here and wires them as the patch says. Every
        listen port is checked first: one that is already listened on (here or by another
        program) or cannot be bound refuses the whole patch, with a message for the user, and
        nothing changes. */
    bool addPatch (const PatchFile::Patch& patch, juce::String& error);

    // The wiring gesture, driven by the boxes' mouse handlers; positions are in this component.
    void startNewConnection (ListenPortComponent* listenBox);
    void removeConnection (SendPortComponent* sendBox);
    void dragNewConnection (juce::Point<int> position);
    void endNewConnection (juce::Point<int> position);

    /** Picks up the first wire ending at this send box (in listen-port order, then wiring order):
        it is no longer drawn, and leaves the engine when the gesture ends. Returns its listen
        box's index, or -1 when the box has no wire. */
    int removeFirstConnection (SendPortComponent* sendBox);

    /** The S-shaped wire from a listen jack to a send jack, leaving and entering horizontally. */
    static void buildPath (juce::Path& path, juce::Point<float> from, juce::Point<float> to);
    void rebuildPaths();

    /** Where a wire leaves a listen box at boxPosition, and where one enters a send box. */
    static juce::Point<int> listenJackFor (juce::Point<int> boxPosition) { return boxPosition + juce::Point<int> (128, 24); }
    static juce::Point<int> sendJackFor (juce::Point<int> boxPosition) { return boxPosition + juce::Point<int> (12, 32); }

    /** Both kinds of box draw the same way: a jack half covered by a rounded body. A box that is
        not working (a listen port that could not be bound) gets a red outline. */
    static void paintPortBox (juce::Graphics&, juce::Rectangle<float> jack, juce::Rectangle<float> body,
                              bool working = true);
    /** A box's kind ("TCP", "multicast") as a small badge whose top right corner is topRight. */
    static void paintTag (juce::Graphics&, const juce::String& text, juce::Point<float> topRight);
    /** How wide paintTag draws the text's badge. */
    static int getTagWidth (const juce::String& text);
    /** Keeps a box's name clear of its tag (ending at tagRight), centred in what is left of its line. */
    static void keepNameClearOfTag (juce::Label& name, int tagRight, const juce::String& tag);
    /** The small traffic figures in a box's corner. */
    static void paintTrafficText (juce::Graphics&, const juce::String& text, juce::Rectangle<int> area,
                                  juce::Justification, bool warning);

    /** The pop-up menu of a listen box, offering its message monitor and a recording of what
        arrives ("Record…" / "Stop Recording"), its transport ("UDP", "TCP (size prefix)",
        "TCP (SLIP)") and, for UDP, a multicast group ("Join Multicast Group…" / "Leave Multicast
        Group"); a "Replay" box offers to play its file again. */
    void showListenPortMenu (ListenPortComponent* listenBox);
    /** The pop-up menu of a send box, offering to replay a capture file to its destination
        ("Replay…" / "Stop Replay"), its transport, and for a multicast destination its TTL and
        interface ("Multicast TTL and Interface…"). */
    void showSendPortMenu (SendPortComponent* sendBox);
    /** The menu of the empty Patcher, offering a "Replay" box. */
    void showPatcherMenu (const juce::MouseEvent&);

    // Transports: how each box's OSC travels. The menus and their dialogs end here.
    /** What went wrong with a TCP listen box's clients, for its tooltip; empty when nothing did. */
    static juce::String describeClientTrouble (std::uint64_t clientsDropped, std::uint64_t framesRefused);
    /** The tag a box of this transport shows: empty for UDP, "TCP" or "TCP·SLIP". */
    static juce::String describeTransport (PatchBay::Transport transport, PatchBay::Framing framing);
    /** Makes listen box listenIndex a UDP port or a TCP server (a multicast group is left first,
        which only UDP can join). A port that cannot be listened on that way turns red and the
        user is told why. Returns whether it listens now. */
    bool setListenTransport (int listenIndex, PatchBay::Transport transport, PatchBay::Framing framing);
    /** Makes UDP listen box listenIndex join a multicast group on an interface (empty: the
        system's choice); false with the engine's reason, the box left as it was. */
    bool joinGroup (int listenIndex, const juce::String& group, const juce::String& interfaceName, juce::String& error);
    void leaveGroup (int listenIndex);
    void setSendTransport (int sendIndex, PatchBay::Transport transport, PatchBay::Framing framing);
    /** The TTL (as typed: a whole number from 0 to 255) and interface of send box sendIndex's
        multicast; false with a message for the user when the TTL is no such number. */
    bool setSendMulticast (int sendIndex, const juce::String& ttl, const juce::String& interfaceName, juce::String& error);

    // Recording and replaying; the menus' dialogs end here.
    /** Records what arrives on listen box listenIndex to file; false with a message for the user. */
    bool startRecording (int listenIndex, const juce::File& file, juce::String& error);
    void stopRecording (int listenIndex);
    /** Replays a capture file to send box sendIndex's destination, replacing a replay under way
        there. warning tells of a damaged end whose earlier records are replayed. */
    bool startReplay (int sendIndex, const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning);
    void stopReplay (int sendIndex);
    /** The replay of send box sendIndex, or null. */
    const CaptureReplayer* getReplay (int sendIndex) const;
    /** Adds a "Replay" box: a source wired like a listen box, whose file plays once it is wired. */
    bool addReplay (const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning);

    /** Opens the message monitor of listen box listenIndex, or brings it to the front. */
    MessageMonitor* openMonitor (int listenIndex);
    void closeMonitor (int listenIndex);
    MessageMonitor* getMonitor (int listenIndex) const;

    /** Reads the engine's counters and shows what changed: rates, failures, lamps and lit wires.
        A timer calls it ten times a second. */
    void updateTraffic();

    /** Whether wire k of listen box i carried a datagram in the last second. */
    bool isWireBusy (int listenIndex, int wireIndex) const;

    int getNumListenPorts() const { return static_cast<int> (listenPorts.size()); }
    int getNumSendPorts() const { return static_cast<int> (sendPorts.size()); }
    ListenPortComponent* getListenPort (int index) const;
    SendPortComponent* getSendPort (int index) const;
    /** For each listen box, the send boxes its wires go to, in wiring order; a wire picked up by
        the gesture in progress is left out. */
    std::vector<std::vector<int>> getConnections() const;
    /** The engine's wires of listen box i that are drawn, in wiring order. */
    std::vector<PatchBay::Id> getWires (int listenIndex) const;
    int getCurrentListenPort() const { return currentListenPort; }
    int getPickedUpSendPort() const { return pickedUpSendPort; }

    PatchBay& getPatchBay() const { return patchBay; }

private:
    int indexOf (const ListenPortComponent*) const;
    int indexOf (const SendPortComponent*) const;
    int sendIndexOf (PatchBay::Id send) const;
    ListenPortComponent& addListenBox (PatchBay::Id id, const juce::String& name, const juce::String& portText);
    SendPortComponent& addSendBox (PatchBay::Id id, const juce::String& name, const juce::String& address,
                                   const juce::String& portText);
    void showListenState (ListenPortComponent& box);
    /** Shows on every box what kind of port it is, its TCP clients and whether its connection is
        up, as the engine says now. */
    void updateKinds();
    void addTransportItems (juce::PopupMenu& menu, PatchBay::Transport transport, PatchBay::Framing framing,
                            std::function<void (PatchBay::Transport, PatchBay::Framing)> choose);
    void askForGroup (int listenIndex);
    void askForMulticastSend (int sendIndex);
    static juce::PathStrokeType wireStroke();
    /** The background and every wire that reaches g's clip area. */
    void paintWires (juce::Graphics& g) const;

    PatchBay& patchBay;

    std::vector<std::unique_ptr<ListenPortComponent>> listenPorts;
    int nextListenPort = 10001;
    std::vector<std::unique_ptr<SendPortComponent>> sendPorts;
    int nextSendPort = 5678;

    // The drawn curve of each wire, by the engine's wire id.
    std::map<PatchBay::Id, juce::Path> wirePaths;
    // The background and wires of the part in view (wireLayerArea), drawn once and copied by
    // every redraw there; null when a wire has changed since.
    juce::Image wireLayer;
    juce::Rectangle<int> wireLayerArea;

    // The wire being dragged: from listen box currentListenPort (-1 when there is none), picked
    // up from send box pickedUpSendPort (-1 when it started at the listen jack) as pickedUpWire.
    int currentListenPort = -1;
    juce::Path dragPath;
    int pickedUpSendPort = -1;
    PatchBay::Id pickedUpWire = PatchBay::noId;
    // A wire carried to another jack keeps its route and mute.
    WireFilter::Route pickedUpRoute;
    bool pickedUpMuted = false;

    // Traffic, as last read from the engine's counters (message thread only).
    struct RateWindow
    {
        /** Adds a reading of a running total; returns the count per second over the last second. */
        int add (double milliseconds, std::uint64_t total);
        std::vector<std::pair<double, std::uint64_t>> readings;
    };
    struct WireSeen
    {
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        double lastActive = -1.0e9;
        bool busy = false;
    };
    struct BoxSeen
    {
        RateWindow rate;
        std::uint64_t total = 0;
        std::uint64_t failed = 0;
    };
    // What each send box got from its wires since the last reading, by send port id.
    using SendDeltas = std::map<PatchBay::Id, PatchBay::Traffic>;
    void updateListenTraffic (double now);
    SendDeltas updateWireTraffic (double now);
    void showWireBusy (PatchBay::Id wireId, WireSeen& seen, bool busy);
    void updateSendTraffic (double now, const SendDeltas& toSends);

    std::map<PatchBay::Id, BoxSeen> listenSeen;  // by listen port id
    std::map<PatchBay::Id, BoxSeen> sendSeen;    // by send port id
    std::map<PatchBay::Id, WireSeen> wiresSeen;  // by wire id

    struct TrafficTimer : juce::Timer
    {
        explicit TrafficTimer (Patcher& owner_) : owner (owner_) {}
        void timerCallback() override { owner.updateTraffic(); }
        Patcher& owner;
    };
    TrafficTimer trafficTimer { *this };

    std::map<PatchBay::Id, std::unique_ptr<MessageMonitor::Window>> monitors;  // by listen port id

    /** Asks for a capture file, then for the port to take, the speed and looping; calls chosen
        with them unless the user cancels. */
    void askForReplay (const juce::String& title, std::function<void (const CaptureReplayer::Settings&)> chosen);
    void askForRecording (int listenIndex);
    void updateRecordings (double now);
    std::map<PatchBay::Id, double> recordingsStarted;                       // by listen port id, in ms
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::ToggleButton> loopToggle;  // inside the replay dialog while it is up

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Patcher)
};

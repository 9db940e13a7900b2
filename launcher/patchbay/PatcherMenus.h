#pragma once

#include "patchbay/PatcherDialogs.h"
#include "patchbay/WebLinkDialog.h"
#include "forwarding/CaptureReplayer.h"
#include "forwarding/PatchBay.h"
#include "forwarding/WireFilter.h"
#include "forwarding/boxes/BoxKinds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class Patcher;

/** The Patcher's pop-up menus and what their items do: a listen box's monitor, recording,
    transport and multicast group; a send box's replay, transport, TTL and interface; a wire's
    route and mute; and the empty Patcher's "Replay" box. Items answer later, so they find their
    box or wire again by id, and only while the Patcher is there. Message thread only. */
class PatcherMenus
{
public:
    /** A kind of box a box may be made, as its transport menu offers it. */
    struct TransportChoice
    {
        juce::String kind;
        const BoxPatcherPart* patcher;
    };
    using ChooseTransport = std::function<void (const BoxKindName&, PatchBay::Framing)>;
    /** Each kind's menu entries, the box's own kind and framing ticked. */
    static void addTransportItems (juce::PopupMenu& menu, const std::vector<TransportChoice>& kinds, const juce::String& kind,
                                   PatchBay::Framing framing, ChooseTransport choose);

    explicit PatcherMenus (Patcher& patcher);

    /** The pop-up menu of a listen box, offering its message monitor and a recording of what
        arrives ("Record…" / "Stop Recording"), its transport ("UDP", "TCP (size prefix)",
        "TCP (SLIP)") and, for UDP, a multicast group ("Join Multicast Group…" / "Leave Multicast
        Group"); a "Replay" box offers to play its file again. */
    void showListenPortMenu (PatchBay::Id listen);
    /** The pop-up menu of a send box, offering to replay a capture file to its destination
        ("Replay…" / "Stop Replay"), to send it the current state ("Send Current State"), its
        transport, for a TCP box whether it sends the current state on each new connection (a
        ticked "Send current state on connect"), and for a multicast destination its TTL and
        interface ("Multicast TTL and Interface…"). */
    void showSendPortMenu (PatchBay::Id send);
    /** The menu of the empty Patcher, offering a "Replay" box and, while the bay serves its page
        on the web, "Open in Browser…". */
    void showPatcherMenu (const juce::MouseEvent&);
    juce::PopupMenu makePatcherMenu();
    /** Where the window's bay serves its page: asked each time the Patcher's menu opens; nothing
        (or no source) while it serves none. */
    void setWebLinkSource (std::function<std::optional<WebLink>()> source) { webLink = std::move (source); }
    /** The "Open in Browser…" dialog, when the bay serves its page; returns whether it does. */
    bool showWebLink();
    /** The wire's menu: its route, its values, and mute. */
    void showWireMenu (PatchBay::Id wire);

    // Routing by OSC address, wire by wire.
    /** Opens the dialog that edits the wire's patterns and rewrite. */
    void editWireRoute (PatchBay::Id wire);
    /** The addresses that reached the wire's listen box (the first maxLearnedAddressesShown), each
        an item that adds it to the wire's patterns, or takes it out again when it is there. */
    juce::PopupMenu learnedAddressesMenu (PatchBay::Id wire);
    static constexpr int maxLearnedAddressesShown = 64;
    /** Adds a learned address to the wire's patterns, as a pattern that matches it alone, or
        takes it out when it is there. Returns whether the wire took the route. */
    bool passLearnedAddress (PatchBay::Id wire, const juce::String& address);
    /** Gives the wire a route; one the engine refuses is shown to the user with why, and the
        wire keeps the route it had. Returns whether it was taken. */
    bool setWireRoute (PatchBay::Id wire, const WireFilter::Route& route);
    void setWireMuted (PatchBay::Id wire, bool muted);
    /** The patterns as the dialog's field holds them: separated by blanks (an OSC address holds none). */
    static juce::StringArray splitPatterns (const juce::String& text);

    // Values shaped on the way, wire by wire: the route's maps, apart from its patterns and rewrite.
    /** Opens the dialog that lists the wire's maps in order, to add, edit and remove them. */
    void editWireValues (PatchBay::Id wire);
    /** Puts map among the wire's maps: in place of the one at index, or after them all when index
        is none of theirs. One the engine refuses is shown to the user with why, and the wire keeps
        the maps it had. Returns whether it was taken. */
    bool setWireMap (PatchBay::Id wire, int index, const ValueMaps::Map& map);
    /** Takes the map at index off the wire. Returns whether there was one. */
    bool removeWireMap (PatchBay::Id wire, int index);

    // Transports: how each box's OSC travels. The menus and their dialogs end here.
    /** Makes a listen box a UDP port or a TCP server (a multicast group is left first, which
        only UDP can join). A port that cannot be listened on that way turns red and the user is
        told why. Returns whether it listens now. */
    bool setListenTransport (PatchBay::Id listen, const BoxKindName& kind, PatchBay::Framing framing);
    /** Makes a UDP listen box join a multicast group on an interface (empty: the system's
        choice); false with the engine's reason, the box left as it was. */
    bool joinGroup (PatchBay::Id listen, const juce::String& group, const juce::String& interfaceName, juce::String& error);
    void leaveGroup (PatchBay::Id listen);
    /** Makes a send box one of a kind (BoxKinds: UDP, TCP, or one a program registered). */
    void setSendTransport (PatchBay::Id send, const BoxKindName& kind, PatchBay::Framing framing);
    /** Sends the box's destination the last value of every address its listen boxes hold,
        through each wire's route (PatchBay::sendCurrentState). False when there is no such box. */
    bool sendCurrentState (PatchBay::Id send);
    /** Whether a TCP send box sends the current state each time its connection comes up. */
    void setSendStateOnConnect (PatchBay::Id send, bool on);
    /** The TTL (as typed: a whole number from 0 to 255) and interface of a send box's
        multicast; false with a message for the user when the TTL is no such number. */
    bool setSendMulticast (PatchBay::Id send, const juce::String& ttl, const juce::String& interfaceName, juce::String& error);

    // Replaying capture files.
    /** Replays a capture file to a send box's destination, replacing a replay under way there.
        warning tells of a damaged end whose earlier records are replayed. */
    bool startReplay (PatchBay::Id send, const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning);
    void stopReplay (PatchBay::Id send);
    /** The replay to a send box, or null. */
    const CaptureReplayer* getReplay (PatchBay::Id send) const;
    /** Adds a "Replay" box: a source wired like a listen box, whose file plays (the engine
        starts it) once it is wired. */
    bool addReplay (const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning);

private:
    /** The dialog of one map, showing map; index as setWireMap's. */
    void editWireMap (PatchBay::Id wire, int index, const ValueMaps::Map& map);
    /** Gives the wire maps in place of its own, keeping its patterns and rewrite; false when there
        is no such wire, or with the engine's refusal, the wire left as it was. */
    bool putWireMaps (PatchBay::Id wire, std::vector<ValueMaps::Map> maps, juce::String& refusal);
    bool putWireMap (PatchBay::Id wire, int index, const ValueMaps::Map& map, juce::String& refusal);
    static void warnMapsRefused (const juce::String& refusal);

    /** A menu item's or dialog's action for later: run only while the Patcher is still there. */
    std::function<void()> later (std::function<void()> action) const;

    void addListenTransportItems (juce::PopupMenu& menu, PatchBay::Id listen);
    void addSendTransportItems (juce::PopupMenu& menu, PatchBay::Id send);
    void askForGroup (PatchBay::Id listen);
    void askForMulticastSend (PatchBay::Id send);
    void askForRecording (PatchBay::Id listen);
    void askForSendReplay (PatchBay::Id send);
    void askForReplaySource();
    void replayAgain (PatchBay::Id listen);

    Patcher& patcher;
    PatchBay& patchBay;
    PatcherDialogs dialogs;
    std::function<std::optional<WebLink>()> webLink;


    JUCE_DECLARE_NON_COPYABLE (PatcherMenus)
};

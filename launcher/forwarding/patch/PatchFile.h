#pragma once

#include "forwarding/WireFilter.h"
#include "forwarding/boxes/BoxKinds.h"

#include "network/OscStreamFraming.h"

#include <juce_core/juce_core.h>

#include <vector>

/** A saved patch: the Patcher's boxes in order and its wires in wiring order, as a small XML file.

        <VARDENPatch version="1">
          <ListenPort name="Blimmer" port="7001"/>
          <SendPort name="Blimmer" address="127.0.0.1" port="7000"/>
          <ListenPort name="Desk" port="9000" transport="tcp" framing="slip"/>
          <ListenPort name="Stage" port="7400" group="239.0.0.7" interface="eth0"/>
          <SendPort name="Rack" address="239.0.0.8" port="7500" ttl="4" interface="eth0"/>
          <SendPort name="Game" service="Blimmer on stage-pc"/>
          <Wire listen="0" send="0"/>
          <Wire listen="0" send="1" muted="1">
            <Pass pattern="/player/position/?"/>
            <Pass pattern="/highScore"/>
            <Rewrite from="/player" to="/blimmer/left/player"/>
          </Wire>
          <Replay name="Last night" file="take.pcap" port="7001" speed="1" loop="1"/>
          <Wire replay="0" send="0"/>
        </VARDENPatch>

    Box texts are kept exactly as the labels hold them. A wire names its boxes by their index
    in the file; its patterns, rewrite and mute (WireFilter) are optional, so a file made before
    wires had them opens as it always did. So are a box's transport ("udp", the default, or "tcp"),
    a TCP box's framing ("size", OSC 1.0's size prefix and the default, or "slip", OSC 1.1's), the
    multicast group a UDP listen box joins and the interface it joins it on, a send box's
    multicast TTL (1 unless given) and interface, and whether a TCP send box sends the current
    state on each new connection (sendStateOnConnect="1"): each is written only when it is not the default,
    so a patch that uses none of them is saved exactly as before. A replay box plays a capture
    file into its wires (its file relative to the patch's folder; speed from 0.25 to 8, or "max"
    for as fast as possible). A send box may name a service found on the network by Zeroconf in
    place of its address and port: it follows that service wherever it goes, and the service
    says whether it takes UDP or TCP, and with what framing.
    Files are replaced whole: the new text goes to a temporary file beside the old
    one, which is then renamed over it, so a crash or power cut leaves either file, never half. */
class PatchFile
{
public:
    using Transport = BoxTransport;
    using Framing = OscStreamFraming::Framing;
    static constexpr Framing defaultFraming = Framing::sizePrefixed;
    static constexpr int defaultTtl = 1;

    /** A listen box: its kind (transport, seen as a transport or by kind()) and the attributes
        of the kinds (BoxKinds) in BoxFileSettings; of those a UDP box has group and interface. */
    struct ListenBox : BoxFileSettings
    {
        ListenBox (const juce::String& name_ = {}, const juce::String& port_ = {}) : name (name_), port (port_) {}

        juce::String name;
        juce::String port;
    };

    /** A send box; of the kinds' attributes a UDP box has ttl and interface. */
    struct SendBox : BoxFileSettings
    {
        SendBox (const juce::String& name_ = {}, const juce::String& address_ = {}, const juce::String& port_ = {})
            : name (name_), address (address_), port (port_) {}

        juce::String name;
        juce::String address;
        juce::String port;
        /** The instance name of a service found on the network (Zeroconf) that the box follows,
            in place of address and port; empty for a box with an address of its own. */
        juce::String service;
    };

    struct ReplayBox
    {
        juce::String name;
        juce::String file;
        juce::String port;       // the port to take from the file; empty takes every UDP datagram
        juce::String speed;      // empty plays at the captured speed
        bool loop = false;
    };

    struct Wire
    {
        Wire (int listen_ = 0, int send_ = 0, bool fromReplay_ = false)
            : listen (listen_), send (send_), fromReplay (fromReplay_) {}

        int listen = 0;  // index into listenPorts, or into replays when fromReplay
        int send = 0;    // index into sendPorts
        bool fromReplay = false;
        WireFilter::Route route;
        bool muted = false;
    };

    struct Patch
    {
        std::vector<ListenBox> listenPorts;
        std::vector<SendBox> sendPorts;
        std::vector<ReplayBox> replays;
        // Grouped by listen port (the replay boxes' after them), each group in wiring order.
        std::vector<Wire> wires;
        // Where a replay box's relative file is found: the patch file's folder once read.
        juce::File folder;
        // What the file holds that this version does not know (an element or attribute a later
        // version wrote), each named for the user: "<Gain> in wire 2", "colour= on listen port 1".
        juce::StringArray ignored;

        /** One line for the user naming what was ignored ("ignored: ..."), or empty. */
        juce::String describeIgnored() const;
    };

    static constexpr const char* fileExtension = ".vardenpatch";

    /** The most boxes of each kind, and wires, that a patch may hold. */
    static constexpr int maxPorts = 1024;
    static constexpr int maxWires = 16 * maxPorts;

    static juce::String toXml (const Patch& patch);

    /** Reads a patch from XML text. Returns false with a message for the user when the text is
        empty, not XML, not a patch, names a box the patch does not have, holds more boxes or
        wires than a patch may have, gives a wire a pattern or rewrite that is not valid, or gives
        a box a transport, framing, group, interface or TTL that is no such thing;
        patch is then left unchanged. */
    static bool fromXml (const juce::String& text, Patch& patch, juce::String& error);

    /** fromXml on a file's text; a missing, unreadable or far too large file is refused too, and
        so is a named pipe or a device, which is never read. */
    static bool read (const juce::File& file, Patch& patch, juce::String& error);

    /** Writes the patch to file, replacing what was there only once the new text is safely on
        disk. Returns false with a message for the user, leaving any old file as it was; so it does
        for a patch with more boxes or wires than a patch may have, which could not be opened. */
    static bool write (const juce::File& file, const Patch& patch, juce::String& error);

    // The two halves of write.
    /** Writes and syncs the text to a new temporary file beside target; returns it, or a
        nonexistent file on failure. */
    static juce::File writeTemporary (const juce::File& target, const Patch& patch, juce::String& error);
    /** Renames temporary over target (atomically) and syncs the folder. */
    static bool replace (const juce::File& temporary, const juce::File& target, juce::String& error);
};

#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/patch/PatchFile.h"

#include <cstdint>
#include <vector>

/** Puts a saved patch into a patch bay: the window's "Open Patch…" and the headless mode load
    patches the same way, so a patch made in one runs in the other as it is. */
namespace PatchLoader
{
    /** Whether every box of the patch holds a port (PortText) and every listen port can be
        added to bay: none is already listened on there or twice in the patch with the same
        transport (a TCP box's TCP port is not taken by a UDP port of the same number). Otherwise
        false, with a message for the user naming the box or port. Whether another program holds
        a port is known only once add() binds it. */
    bool check (const PatchFile::Patch& patch, const PatchBay& bay, juce::String& error);

    /** What add() put into the bay, in the patch's order. */
    struct Added
    {
        std::vector<PatchBay::Id> listenPorts;
        std::vector<PatchBay::Id> sendPorts;
        std::vector<PatchBay::Id> wires;
        std::vector<PatchBay::Id> replays;
        /** What the user should know though the patch runs (a capture file with a damaged end). */
        juce::StringArray warnings;
    };

    /** The replay settings a replay box holds, its file found from folder; false with a message
        naming the box when its port or speed is no such thing. */
    bool readReplay (const PatchFile::ReplayBox& box, const juce::File& folder, CaptureReplayer::Settings& settings,
                     juce::String& error);

    /** check(), then adds the patch's boxes after those already in bay, each with its
        transport, framing, multicast group, TTL and interface, and wires them as the patch says.
        A refused patch (a port another program holds, or a group that cannot be joined, among
        the reasons) changes nothing. */
    bool add (const PatchFile::Patch& patch, PatchBay& bay, Added& added, juce::String& error);
}

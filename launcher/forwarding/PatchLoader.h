#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/PatchFile.h"

#include <cstdint>
#include <vector>

/** Puts a saved patch into a patch bay: the window's "Open Patch…" and the headless mode load
    patches the same way, so a patch made in one runs in the other as it is. */
namespace PatchLoader
{
    /** A box's port text as a port number: the number the text starts with (0 when it starts
        with none), kept to its low 16 bits. An empty text in a file stands for port 0. */
    std::uint16_t toPort (const juce::String& text);

    /** Whether every listen port of the patch can be added to bay: none is already listened on
        there or twice in the patch, and the system can bind each one now. Otherwise false, with
        a message for the user naming the port. */
    bool check (const PatchFile::Patch& patch, const PatchBay& bay, juce::String& error);

    /** What add() put into the bay, in the patch's order. */
    struct Added
    {
        std::vector<PatchBay::Id> listenPorts;
        std::vector<PatchBay::Id> sendPorts;
        std::vector<PatchBay::Id> wires;
    };

    /** check(), then adds the patch's boxes after those already in bay and wires them as the
        patch says. A refused patch changes nothing. */
    bool add (const PatchFile::Patch& patch, PatchBay& bay, Added& added, juce::String& error);
}

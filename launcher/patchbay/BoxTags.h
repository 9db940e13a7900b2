#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/patch/PatchFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class Patcher;

/** What kind of port each box is, as the small tag in its corner ("TCP", "TCP·SLIP",
    "multicast", "broadcast"; none for plain UDP), as each kind of box (BoxKinds) tags itself.
    Everything the Patcher shows that depends on the kinds of box is here and in the menus'
    transport and multicast items. */
namespace BoxTags
{
    /** What went wrong with a TCP listen box's clients, for its tooltip; empty when nothing did. */
    juce::String describeClientTrouble (std::uint64_t clientsDropped, std::uint64_t clientsTurnedAway,
                                        std::uint64_t framesRefused);

    /** Shows on every box what kind of port it is, its TCP clients and whether its connection is
        up, as the engine says now. */
    void show (Patcher& patcher);
}

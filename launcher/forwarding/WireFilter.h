#pragma once

#include "network/OscPacketFilter.h"

#include <juce_core/juce_core.h>

#include <memory>

/** What one wire lets through and how it renames it: OSC address patterns, of which a message
    must match one, and a rewrite of the address's leading part (OSC::PacketFilter says how
    bundles and damaged packets fare). A wire with neither forwards every datagram as it came, OSC
    or not; one with either passes whole OSC only.

    Compiled once when set; the forwarding thread then applies it without allocating. */
class WireFilter
{
public:
    /** A wire's route as the user writes it and a patch file keeps it. */
    struct Route
    {
        juce::StringArray patterns;  // none: everything passes
        juce::String rewriteFrom;    // both empty: no rewrite
        juce::String rewriteTo;

        bool filters() const { return ! patterns.isEmpty(); }
        bool rewrites() const { return rewriteFrom.isNotEmpty() || rewriteTo.isNotEmpty(); }
        bool isEmpty() const { return ! filters() && ! rewrites(); }
        bool operator== (const Route& other) const
        {
            return patterns == other.patterns && rewriteFrom == other.rewriteFrom && rewriteTo == other.rewriteTo;
        }
        bool operator!= (const Route& other) const { return ! (*this == other); }

        /** For the user: "only /entity[0-3] or /highScore; /player becomes /right/player". */
        juce::String describe() const;
    };

    /** The filter for route, or null with a message for the user when a pattern or the rewrite is
        not valid. A route that neither filters nor rewrites gives null with no message: the wire
        then forwards every datagram as it is. */
    static std::unique_ptr<WireFilter> compile (const Route& route, juce::String& error);

    using Outcome = OSC::PacketFilter::Outcome;

    /** What becomes of one datagram; see OSC::PacketFilter::apply. */
    Outcome apply (const char* data, int length, char* out, int capacity, int& outLength) const
    {
        return packets.apply (data, length, out, capacity, outLength);
    }

private:
    WireFilter() = default;

    OSC::PacketFilter packets;
};

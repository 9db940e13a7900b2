#pragma once

#include "forwarding/ValueMaps.h"

#include "network/OscPacketFilter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

/** What one wire lets through and how it renames it: OSC address patterns, of which a message
    must match one, and a rewrite of the address's leading part (OSC::PacketFilter says how
    bundles and damaged packets fare). A wire with neither forwards every datagram as it came, OSC
    or not; one with either passes whole OSC only.

    A route is bounded so that no wire can hold the forwarding thread: at most
    OSC::PacketFilter::maxPatterns patterns of at most OSC::AddressPattern::maxLength characters
    and OSC::AddressPattern::maxSteps steps each, and at most OSC::PacketFilter::workPerPacket steps
    of matching for one datagram; a datagram that would need more is held back and counted
    (Counts::tooCostly).

    After the patterns and the rewrite come the route's maps (ValueMaps), in order, on the
    messages that passed, matched against the address as the rewrite left it: values scaled,
    clipped and converted, repeats held back, streams thinned (a thinned message held back leaves
    its bundle, and goes later as a message of its own). A route with no maps runs the path it ran
    before maps existed.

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
        std::vector<ValueMaps::Map> maps;  // applied in order after the patterns and the rewrite

        bool filters() const { return ! patterns.isEmpty(); }
        bool rewrites() const { return rewriteFrom.isNotEmpty() || rewriteTo.isNotEmpty(); }
        bool mapsValues() const { return ! maps.empty(); }
        bool isEmpty() const { return ! filters() && ! rewrites() && ! mapsValues(); }
        bool operator== (const Route& other) const
        {
            return patterns == other.patterns && rewriteFrom == other.rewriteFrom && rewriteTo == other.rewriteTo
                && maps == other.maps;
        }
        bool operator!= (const Route& other) const { return ! (*this == other); }

        /** For the user: "only /entity[0-3] or /highScore; /player becomes /right/player;
            /player/position/x from 0 1 to 0 127 as i". */
        juce::String describe() const;
    };

    /** Patterns as a user lists them in one line ("/a /b"): split at blanks, which no OSC address
        holds. */
    static juce::StringArray splitPatterns (const juce::String& text);

    /** The filter for route, or null with a message for the user when a pattern or the rewrite is
        not valid, or the route is past one of its bounds. A route that neither filters nor
        rewrites gives null with no message: the wire then forwards every datagram as it is. */
    static std::unique_ptr<WireFilter> compile (const Route& route, juce::String& error);

    using Outcome = OSC::PacketFilter::Outcome;

    /** What becomes of one datagram; see OSC::PacketFilter::apply. Forwarding thread only.
        Without the time the datagram passes at, thinned messages pass as they are. */
    Outcome apply (const char* data, int length, char* out, int capacity, int& outLength) const
    {
        OSC::PacketFilter::Costs costs;
        const auto outcome = packets.apply (data, length, out, capacity, outLength, &costs);
        if (costs.tooCostly)
            count (counters.tooCostly);
        return outcome;
    }

    /** The same at the time now, which thinning counts by: a thinned message held back is left
        out, to go when getThinner says it is due. */
    Outcome apply (const char* data, int length, char* out, int capacity, int& outLength, ValueThinner::TimePoint now) const
    {
        if (maps != nullptr)
            maps->setTime (now);
        const auto outcome = apply (data, length, out, capacity, outLength);
        if (maps != nullptr)
            maps->setTime (std::nullopt);
        return outcome;
    }

    /** One message of a listen box's current state, on its way to a peer that joins late: the
        patterns, the rewrite and the value maps apply; thinning and on change do not, since the
        peer has seen none of it (and what they hold and remember stays as it was). */
    Outcome applyToState (const char* data, int length, char* out, int capacity, int& outLength) const
    {
        if (maps != nullptr)
            maps->setSendingState (true);
        const auto outcome = apply (data, length, out, capacity, outLength);
        if (maps != nullptr)
            maps->setSendingState (false);
        return outcome;
    }

    /** What holds back the thinned messages, for the caller's timers to send them when due; null
        when the route thins nothing. Forwarding thread only. */
    ValueThinner* getThinner() const { return maps != nullptr ? maps->getThinner() : nullptr; }

    /** What the filter held back or left alone for reasons of its own, beside what its patterns
        turned down. Written by the forwarding thread, read by any. */
    struct Counts
    {
        std::uint64_t tooCostly = 0;  // datagrams that would have cost more than a datagram may
        ValueMaps::Counts maps;
    };
    Counts getCounts() const;

private:
    WireFilter() = default;

    struct Counters
    {
        std::atomic<std::uint64_t> tooCostly { 0 };
    };

    // One writer, the forwarding thread: a relaxed load and store are enough.
    static void count (std::atomic<std::uint64_t>& counter)
    {
        counter.store (counter.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    OSC::PacketFilter packets;
    std::unique_ptr<ValueMaps> maps;
    mutable Counters counters;
};

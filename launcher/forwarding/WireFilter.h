#pragma once

#include "network/OscAddressPattern.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

/** What one wire lets through and how it renames it: OSC address patterns, of which a message
    must match one, and a rewrite that replaces a leading part of the address ("/player" becomes
    "/blimmer/left/player"; "/player/position/x" becomes "/blimmer/left/player/position/x", while
    "/players" is left alone, as its first part is not "player").

    A bundle keeps its time tag and only the elements that pass, in their order and nesting; a
    bundle left empty, nested or outermost, is not sent. A wire that filters or rewrites passes
    OSC only, and only whole: a datagram that does not read as OSC to its last byte is held back
    entirely, never sent in part. Arguments are never touched.

    Compiled once when set, then applied by the forwarding thread without allocating: the
    datagram is read where it lies and what changes is written into the caller's buffer. */
class WireFilter
{
public:
    /** A wire's filter as the user writes it and a patch file keeps it. */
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

    /** Nested bundles deeper than this are not read: such a datagram is held back. */
    static constexpr int maxNestingDepth = 8;

    /** The filter for route, or null with a message for the user when a pattern or the rewrite is
        not valid. A route that neither filters nor rewrites gives null with no message: the wire
        then forwards every datagram as it is. */
    static std::unique_ptr<WireFilter> compile (const Route& route, juce::String& error);

    /** Checks one address for a rewrite ("/blimmer/left"): empty, or why it is refused. */
    static juce::String checkRewriteAddress (const juce::String& address);

    enum class Outcome
    {
        unchanged,  // send the datagram as it came
        changed,    // send the outLength bytes written to out
        held        // send nothing
    };

    /** Decides what becomes of one datagram. out has room for capacity bytes; a result that would
        not fit is held back. */
    Outcome apply (const char* data, int length, char* out, int capacity, int& outLength) const;

    /** Whether a message with this address passes the patterns (all do when there are none). */
    bool passes (std::string_view address) const;

private:
    WireFilter() = default;

    struct Writer;
    bool applyToBundle (const char* data, int length, Writer&, int depth, bool& changed) const;
    bool applyToMessage (const char* data, int length, Writer&, bool& kept, bool& changed) const;

    std::vector<OSC::AddressPattern> patterns;
    // Kept without a trailing "/", so that "/" (every address) is the empty prefix.
    std::string rewriteFrom, rewriteTo;
    bool rewriting = false;
};

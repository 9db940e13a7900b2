#pragma once

#include "network/OscAddressPattern.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OSC
{

// Lets through the messages of a packet whose address matches one of its patterns, and may
// replace a leading part of their addresses ("/player" becomes "/blimmer/left/player", and so
// "/player/position/x" becomes "/blimmer/left/player/position/x", while "/players" is left alone:
// its first part is not "player"). Arguments are never touched.
//
// A bundle keeps its time tag and only the elements that pass, in their order and nesting; a
// bundle left empty, nested or outermost, is left out. Only whole OSC passes: a packet that does
// not read as OSC to its last byte is held back entirely, never let through in part.
//
// Set up once, then applied without allocating: the packet is read where it lies and what
// changes is written into the caller's buffer.
//
// What one packet may cost is bounded: a filter holds at most maxPatterns patterns, each of at
// most AddressPattern::maxSteps steps, and all the matching one packet needs may take at most
// workPerPacket steps of the patterns' automatons; a packet that would need more is held back
// whole (Costs says so), so no packet, however its addresses are made, holds the caller longer.
class PacketFilter
{
public:
    // Nested bundles deeper than this are not read: such a packet is held back.
    static constexpr int maxNestingDepth = 8;
    static constexpr int maxPatterns = 64;
    static constexpr std::int64_t workPerPacket = 1 << 16;

    // A further step for each message that passes the patterns and the rewrite. It is given the
    // message as written to the output, with room up to capacity, and says what became of it.
    class MessageStage
    {
    public:
        virtual ~MessageStage() = default;

        // The message's new length (length itself when it is left alone, 0 when it is dropped,
        // -1 when it would not fit in capacity, which holds back the whole packet); changed
        // tells whether its bytes differ.
        virtual int process(char* message, int length, int capacity, bool& changed, AddressPattern::Budget&) = 0;
    };

    // What the bounds held back, for the caller to count.
    struct Costs
    {
        bool tooCostly = false; // the packet needed more work than workPerPacket
    };

    // Adds a pattern a message may match. False with a message for the user when it is not one,
    // or when the filter has maxPatterns already.
    bool addPattern(std::string_view pattern, std::string& error);

    // Replaces the leading part from of every address that has it with to. Both are plain
    // addresses ("/" as from puts to in front of every address). False with a message for the
    // user when either is not one.
    bool setRewrite(std::string_view from, std::string_view to, std::string& error);

    // Empty when address can be part of a rewrite, else why not.
    static std::string checkRewriteAddress(std::string_view address);

    enum class Outcome
    {
        unchanged, // let the packet go as it came
        changed,   // let the outLength bytes written to out go instead
        held       // let nothing go
    };

    // Decides what becomes of one packet. out has room for capacity bytes; a result that would
    // not fit is held back.
    Outcome apply(const char* data, int length, char* out, int capacity, int& outLength, Costs* costs = nullptr) const;

    // Lets stage see each message that passes, after the rewrite; null (the default) for none.
    // The stage is the caller's and outlives the filter's use.
    void setMessageStage(MessageStage* stage) { messageStage = stage; }

    // Whether a message with this address passes the patterns (all do when there are none).
    bool passes(std::string_view address) const;

private:
    struct Writer;
    bool applyToBundle(const char* data, int length, Writer&, int depth, bool& changed) const;
    bool applyToMessage(const char* data, int length, Writer&, bool& kept, bool& changed) const;
    bool passes(std::string_view address, AddressPattern::Budget&) const;
    bool copyOrRename(const char* data, int length, std::string_view address, int addressEnd, Writer&,
                      bool& changed) const;

    std::vector<AddressPattern> patterns;
    // Kept without a trailing "/", so that "/" (every address) is the empty prefix.
    std::string rewriteFrom, rewriteTo;
    bool rewriting = false;
    MessageStage* messageStage = nullptr;
};

} // namespace OSC

#pragma once

#include "forwarding/ValueThinner.h"

#include "network/OscPacketFilter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

/** The values a wire shapes: for each message whose address matches a map's pattern, in the
    order the maps are given, each numeric argument (i, h, f, d), or the one a map names, is
    scaled from one range to another, clipped to it, and converted; messages on change are sent
    only when their arguments differ from the last sent for their address; thinned ones go at
    most so many a second per address (ValueThinner).

    A message a map cannot apply to (none of its arguments there is a number) passes as it is and
    is counted; a value that comes out not a number, infinite, or beyond its type's range is never
    sent: its message is held back and counted.

    Made once with its tables; the forwarding thread then runs it without allocating. */
class ValueMaps : public OSC::PacketFilter::MessageStage
{
public:
    /** One map as a user writes it and a patch file keeps it. */
    struct Map
    {
        enum class Kind
        {
            values,    // scale, clip and convert
            thin,      // at most rate messages a second per address
            onChange   // only when the arguments change
        };

        Kind kind = Kind::values;
        juce::String pattern;
        juce::String from, to;  // two numbers each ("0 1", "0 127"), or both empty for no scaling
        juce::String clip;      // "none" (also when empty), "low", "high" or "both"
        juce::String type;      // "i", "h", "f" or "d"; empty: each argument keeps its own
        juce::String arg;       // the index of the one argument to map, from 0; empty: every numeric one
        juce::String rate;      // for thin: messages a second, from 0.1 to 1000

        bool operator== (const Map& other) const
        {
            return kind == other.kind && pattern == other.pattern && from == other.from && to == other.to
                && clip == other.clip && type == other.type && arg == other.arg && rate == other.rate;
        }
        bool operator!= (const Map& other) const { return ! (*this == other); }

        /** For the user: "/player/position/x from 0 1 to 0 127, clipped, as i". */
        juce::String describe() const;
    };

    static constexpr int maxMaps = 64;
    /** Addresses on change keeps the last value of, and the longest message it keeps; past
        either a message is sent as it is, and counted. */
    static constexpr int maxOnChangeAddresses = 1024;
    static constexpr int maxOnChangeBytes = 128;
    static constexpr double minRate = 0.1, maxRate = 1000.0;

    /** The maps compiled, or null with the reason for the user ("Map 2 (\"/x\") has rate=..."). */
    static std::unique_ptr<ValueMaps> compile (const std::vector<Map>& maps, juce::String& error);

    ~ValueMaps() override;

    struct Counts
    {
        std::uint64_t notApplicable = 0;  // messages a map matched but could not apply to
        std::uint64_t refused = 0;        // messages held back for a value that cannot be sent
        std::uint64_t repeats = 0;        // messages on change held back as the same as the last
        std::uint64_t untracked = 0;      // messages on change or thinned sent as they are: table full, or too long
        std::uint64_t thinnedAway = 0;    // held values a newer one replaced before they went
    };
    Counts getCounts() const;

    /** Whether any map thins, and so whether getThinner has something to drive. */
    ValueThinner* getThinner() const { return thinner.get(); }

    /** Thinning needs the time a packet passes at; without one (null), thinned messages pass as
        they are. Set by the filter around each packet; forwarding thread only. */
    void setTime (std::optional<ValueThinner::TimePoint> now) { packetTime = now; }
    /** While on, messages pass on change whatever was sent before, and what on change remembers
        is left as it was: the current state goes to a peer that has not seen those values. Set
        around each message of the state; forwarding thread only. */
    void setSendingState (bool sending) { sendingState = sending; }

    int process (char* message, int length, int capacity, bool& changed, OSC::AddressPattern::Budget&) override;

private:
    ValueMaps();

    struct Step
    {
        Map::Kind kind = Map::Kind::values;
        OSC::AddressPattern pattern;
        bool scales = false;
        double from0 = 0, from1 = 1, to0 = 0, to1 = 1;
        bool clipLow = false, clipHigh = false;
        char type = 0;   // 0: the argument's own
        int arg = -1;    // -1: every numeric one
        std::chrono::nanoseconds interval {};
    };

    enum class Result
    {
        applied,
        notApplicable,
        refused,
        tooLong
    };

    Result applyValues (const Step& step, char* message, int& length, int capacity);
    bool convert (const Step& step, char sourceType, const char* source, char& type, char* written) const;
    bool isRepeat (const char* message, int length, int addressLength);

    struct OnChangeSlot;
    struct Counters
    {
        std::atomic<std::uint64_t> notApplicable { 0 }, refused { 0 }, repeats { 0 }, untracked { 0 };
    };
    static void count (std::atomic<std::uint64_t>& counter)
    {
        counter.store (counter.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::vector<Step> steps;
    std::unique_ptr<OnChangeSlot[]> lastValues;
    int lastValuesUsed = 0;
    std::unique_ptr<ValueThinner> thinner;
    std::optional<ValueThinner::TimePoint> packetTime;
    bool sendingState = false;
    Counters counters;
};

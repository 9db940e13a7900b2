// A wire's filter driven directly, as the forwarding thread drives it: the bounds on what a route
// may hold and what one datagram may cost, the values it shapes (checked against liblo, an
// independent OSC library, byte for byte), and thinning on explicit time.
#include "forwarding/WireFilter.h"
#include "LibloPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // Leaves the route's maps empty, so the address patterns alone decide what becomes of a
    // message.
    WireFilter::Route routeOf (juce::StringArray patterns)
    {
        WireFilter::Route route;
        route.patterns = std::move (patterns);
        return route;
    }

    // Lets liblo do the encoding, so the bytes given to the filter don't come from the code under
    // test. The message is freed once serialised, and the result is copied by explicit length
    // because OSC data contains zero bytes that would cut short a C string.
    std::string floatMessage (const char* address, float value)
    {
        auto* message = lo_message_new();
        lo_message_add_float (message, value);
        const auto encoded = LibloPeer::serialise (message, address);
        lo_message_free (message);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    /** What the filter lets go of bytes: the bytes themselves, what it wrote, or nothing. */
    struct Applied
    {
        WireFilter::Outcome outcome;
        std::string bytes;
    };

    // Turns the three outcomes into one comparable value. The filter writes to the output buffer
    // only when it reports changed; for unchanged, the caller's own bytes are what goes on, so
    // they are returned here. Tests can then compare bytes without asking which of the two
    // happened, while a held datagram gives an empty string.
    Applied applyTo (const WireFilter& filter, const std::string& bytes)
    {
        // Larger than the biggest datagram these tests build, about 60,000 bytes, so the room for
        // output is never what decides an outcome.
        std::vector<char> out (65536);
        int length = 0;
        const auto outcome = filter.apply (bytes.data(), static_cast<int> (bytes.size()), out.data(),
                                           static_cast<int> (out.size()), length);
        switch (outcome)
        {
            case WireFilter::Outcome::unchanged: return { outcome, bytes };
            case WireFilter::Outcome::changed: return { outcome, std::string (out.data(), static_cast<size_t> (length)) };
            case WireFilter::Outcome::held: break;
        }
        return { outcome, {} };
    }
}

TEST (WireFilterBounds, ARoutePastABoundIsRefusedNamingIt)
{
    // The loop runs to maxPatterns inclusive, which makes 65 patterns where 64 are allowed. Each
    // is short and valid, so only their number can be the reason for refusal.
    juce::StringArray tooMany;
    for (int i = 0; i <= OSC::PacketFilter::maxPatterns; ++i)
        tooMany.add ("/entity" + juce::String (i));
    // A slash and one question mark for each allowed step make 257 characters: past the 256 steps,
    // yet far below the 1024 characters a pattern may have, so the step bound is the one reached.
    juce::String manySteps ("/");
    for (int i = 0; i < OSC::AddressPattern::maxSteps; ++i)
        manySteps << "?";
    const struct
    {
        const char* what;
        juce::StringArray patterns;
        const char* reason;
    } cases[] = {
        { "one pattern more than a route may have", tooMany, "at most 64 patterns" },
        { "a pattern longer than a pattern may be", { "/" + juce::String::repeatedString ("a", 1024) }, "1024 characters" },
        { "a pattern of more steps than a pattern may have", { manySteps }, "more than 256 steps" },
        { "a pattern holding a blank", { "/a /b" }, "blank" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // Refusal is a null filter together with a filled error, and both halves are checked: a
        // null without the expected reason would mean that some other rule had turned the route
        // down.
        EXPECT_EQ (WireFilter::compile (routeOf (c.patterns), error), nullptr) << c.what;
        EXPECT_TRUE (error.contains (c.reason)) << c.what << ": " << error;
        // One of the refused patterns is over a thousand characters long, so this also shows that
        // an error doesn't quote the offending pattern in full.
        EXPECT_LT (error.length(), 200) << c.what;
    }

    // At the bounds, the route is taken.
    tooMany.remove (0);
    // Taking one of the 65 patterns away leaves exactly 64, which has to compile: the bound is
    // inclusive.
    juce::String error;
    EXPECT_NE (WireFilter::compile (routeOf (tooMany), error), nullptr) << error;
}

TEST (WireFilterBounds, ADatagramCostlierThanTheBoundIsHeldAndCountedAndTheNextStillPasses)
{
    // The costliest route there is: as many patterns as a route may have, each all stars.
    juce::StringArray patterns;
    // Begins at one character and grows by two while shorter than 248, so it ends at 249. The "b"
    // and up to two digits added below bring a pattern to 252 characters, which stays under the
    // 256 steps and lets the route compile.
    juce::String stars ("/");
    while (stars.length() < OSC::AddressPattern::maxSteps - 8)
        stars << "*a";
    for (int i = 0; i < OSC::PacketFilter::maxPatterns - 1; ++i)
        patterns.add (stars + "b" + juce::String (i));
    // The 64th pattern, a plain address. It fills the route to its bound and gives the later,
    // cheap message something to match.
    patterns.add ("/player/position/x");
    juce::String error;
    const auto filter = WireFilter::compile (routeOf (patterns), error);
    ASSERT_NE (filter, nullptr) << error;

    // The address is a long run of "a", so every "*a" can match in a great many places, yet the
    // "b" each of those patterns needs near its end never comes. A matcher would have to try the
    // possibilities before it could say no.
    const auto hostile = floatMessage (("/" + std::string (60000, 'a')).c_str(), 1.0f);
    EXPECT_EQ (applyTo (*filter, hostile).outcome, WireFilter::Outcome::held);
    EXPECT_EQ (filter->getCounts().tooCostly, 1u);

    // Sent through the same filter straight after the costly one. It passes and the count stays at
    // 1, so the cost is bounded for each datagram and nothing spent on the last one is carried
    // over.
    const auto wanted = floatMessage ("/player/position/x", 0.5f);
    const auto passed = applyTo (*filter, wanted);
    EXPECT_EQ (passed.outcome, WireFilter::Outcome::unchanged);
    EXPECT_EQ (passed.bytes, wanted);
    EXPECT_EQ (filter->getCounts().tooCostly, 1u);
}

TEST (WireFilterBounds, TheGamesBundlesPassARouteOfAsManyCostlyPatternsAsARouteMayHave)
{
    // "//" never lets go early: each of these reads every character of every address.
    juce::StringArray patterns;
    for (int i = 0; i < OSC::PacketFilter::maxPatterns - 1; ++i)
        patterns.add ("//p" + juce::String (i) + "/*");
    patterns.add ("//position/?");
    juce::String error;
    const auto filter = WireFilter::compile (routeOf (patterns), error);
    ASSERT_NE (filter, nullptr) << error;

    for (const char* prefix : { "/player", "/entity7" })
    {
        // The same time tag goes into both bundles, since the comparison below covers the whole
        // bundle, header included.
        lo_timetag time { 1, 2 };
        auto* sent = lo_bundle_new (time);
        auto* kept = lo_bundle_new (time);
        for (const char* suffix : { "/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b" })
        {
            const auto address = std::string (prefix) + suffix;
            for (auto* bundle : { sent, kept })
            {
                // The expected bundle takes only the position messages, told apart by the letter
                // after the slash: "p" for position, "c" for colour. Of five messages sent, two
                // should be left, in their original order.
                if (bundle == kept && suffix[1] != 'p')
                    continue;
                // Each bundle gets a message of its own, because freeing a bundle recursively
                // frees the messages in it; one shared between both would be released twice.
                auto* message = lo_message_new();
                lo_message_add_float (message, 0.5f);
                lo_bundle_add_message (bundle, address.c_str(), message);
            }
        }
        const auto sentBytes = LibloPeer::serialise (sent), keptBytes = LibloPeer::serialise (kept);
        lo_bundle_free_recursive (sent);
        lo_bundle_free_recursive (kept);
        const auto result = applyTo (*filter, std::string (sentBytes.data(), static_cast<size_t> (sentBytes.length())));
        EXPECT_EQ (result.bytes, std::string (keptBytes.data(), static_cast<size_t> (keptBytes.length()))) << prefix;
    }
    // Checked after both bundles: a route at its limit must still afford ordinary traffic, so the
    // cost bound can't be lowered to the point where these bundles are held.
    EXPECT_EQ (filter->getCounts().tooCostly, 0u);
}

//==============================================================================
// Values shaped on the way: each case's message and what should come of it are both made by liblo.

namespace
{
    using Map = ValueMaps::Map;
    using Fill = void (*) (lo_message);

    // Like floatMessage, but the callback adds the arguments, so a case can have several, of mixed
    // types, or none at all.
    std::string made (const char* address, Fill fill)
    {
        auto* message = lo_message_new();
        fill (message);
        const auto encoded = LibloPeer::serialise (message, address);
        lo_message_free (message);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    // Builds a map on "/v" without touching its kind, so the default kind is the one that scales,
    // clips and converts. An empty string means that the attribute isn't given: with no range
    // there is no scaling, with no type an argument keeps its own, and with no arg every numeric
    // argument is mapped.
    Map values (const char* from, const char* to, const char* clip = "", const char* type = "", const char* arg = "")
    {
        Map map;
        map.pattern = "/v";
        map.from = from;
        map.to = to;
        map.clip = clip;
        map.type = type;
        map.arg = arg;
        return map;
    }

    WireFilter::Route routeMapping (std::vector<Map> maps)
    {
        WireFilter::Route route;
        route.maps = std::move (maps);
        return route;
    }

    // Reports the compile error here but can't stop the calling test, since EXPECT only records a
    // failure. Callers therefore need their own ASSERT_NE before they use the pointer.
    std::unique_ptr<WireFilter> compiledOrFail (const WireFilter::Route& route)
    {
        juce::String error;
        auto filter = WireFilter::compile (route, error);
        EXPECT_NE (filter, nullptr) << error;
        return filter;
    }

    struct ValueCase
    {
        const char* what;
        Map map;
        Fill sent;
        Fill expected;  // null: held back and counted as refused
        bool counted = false;  // passed as it came, counted as a message the map cannot apply to
    };

    // These stand at namespace scope so that the lambdas in the table can use them without a
    // capture; a lambda that captures wouldn't convert to the plain function pointer Fill.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // Scaling is linear from one range to the other: 0.25 in "0 1" to "127 0" gives 127 - 0.25 *
    // 127 = 95.25. Clipping comes before conversion, so infinity clipped at both ends becomes 127
    // as an integer, while unclipped at the top it is refused. Rounding comes last: 0.5 gives
    // 63.5, sent as 64. One bad argument holds back the whole message, as the NaN beside a good
    // 0.5 shows. The cases that change a type's size around a string check that later arguments
    // are moved to their new places.
    const ValueCase valueCases[] = {
        { "scaled up", values ("0 1", "0 127"), [] (lo_message m) { lo_message_add_float (m, 0.5f); },
          [] (lo_message m) { lo_message_add_float (m, 63.5f); } },
        { "scaled down", values ("0 127", "0 1"), [] (lo_message m) { lo_message_add_float (m, 63.5f); },
          [] (lo_message m) { lo_message_add_float (m, 0.5f); } },
        { "an inverted range flips", values ("0 1", "127 0"), [] (lo_message m) { lo_message_add_float (m, 0.25f); },
          [] (lo_message m) { lo_message_add_float (m, 95.25f); } },
        { "no clip lets it past the range", values ("0 1", "0 127"), [] (lo_message m) { lo_message_add_float (m, 1.5f); },
          [] (lo_message m) { lo_message_add_float (m, 190.5f); } },
        { "clip low", values ("0 1", "0 127", "low"), [] (lo_message m) { lo_message_add_float (m, -0.5f); lo_message_add_float (m, 1.5f); },
          [] (lo_message m) { lo_message_add_float (m, 0.0f); lo_message_add_float (m, 190.5f); } },
        { "clip high", values ("0 1", "0 127", "high"), [] (lo_message m) { lo_message_add_float (m, -0.5f); lo_message_add_float (m, 1.5f); },
          [] (lo_message m) { lo_message_add_float (m, -63.5f); lo_message_add_float (m, 127.0f); } },
        { "clip both, inverted", values ("0 1", "127 0", "both"), [] (lo_message m) { lo_message_add_float (m, -0.5f); lo_message_add_float (m, 1.5f); },
          [] (lo_message m) { lo_message_add_float (m, 127.0f); lo_message_add_float (m, 0.0f); } },
        { "to i, halves away from zero", values ("", "", "", "i"),
          [] (lo_message m) { for (const float v : { 0.5f, -0.5f, 2.5f, -2.5f, -1.4f, 1.6f }) lo_message_add_float (m, v); },
          [] (lo_message m) { for (const int v : { 1, -1, 3, -3, -1, 2 }) lo_message_add_int32 (m, v); } },
        { "scaled to i", values ("0 1", "0 127", "both", "i"), [] (lo_message m) { lo_message_add_float (m, 0.5f); lo_message_add_float (m, 7.0f); },
          [] (lo_message m) { lo_message_add_int32 (m, 64); lo_message_add_int32 (m, 127); } },
        { "to h, exactly", values ("", "", "", "h"), [] (lo_message m) { lo_message_add_double (m, -1e10); lo_message_add_int32 (m, -7); },
          [] (lo_message m) { lo_message_add_int64 (m, -10000000000LL); lo_message_add_int64 (m, -7); } },
        { "to f", values ("", "", "", "f"), [] (lo_message m) { lo_message_add_int32 (m, -3); lo_message_add_int64 (m, 1LL << 40); },
          [] (lo_message m) { lo_message_add_float (m, -3.0f); lo_message_add_float (m, 1099511627776.0f); } },
        { "to d", values ("", "", "", "d"), [] (lo_message m) { lo_message_add_float (m, 0.1f); },
          [] (lo_message m) { lo_message_add_double (m, static_cast<double> (0.1f)); } },
        { "grown around a string", values ("", "", "", "d"),
          [] (lo_message m) { lo_message_add_float (m, 0.5f); lo_message_add_string (m, "disc"); lo_message_add_float (m, -2.0f); },
          [] (lo_message m) { lo_message_add_double (m, 0.5); lo_message_add_string (m, "disc"); lo_message_add_double (m, -2.0); } },
        { "shrunk around a string", values ("0 10", "0 1", "", "f"),
          [] (lo_message m) { lo_message_add_double (m, 5.0); lo_message_add_string (m, "disc"); lo_message_add_int64 (m, 10); },
          [] (lo_message m) { lo_message_add_float (m, 0.5f); lo_message_add_string (m, "disc"); lo_message_add_float (m, 1.0f); } },
        { "a string argument is left alone", values ("0 1", "0 100"),
          [] (lo_message m) { lo_message_add_string (m, "disc"); lo_message_add_float (m, 0.5f); lo_message_add_true (m); },
          [] (lo_message m) { lo_message_add_string (m, "disc"); lo_message_add_float (m, 50.0f); lo_message_add_true (m); } },
        { "one argument by its index", values ("0 1", "0 100", "", "i", "1"),
          [] (lo_message m) { for (const float v : { 0.25f, 0.5f, 0.75f }) lo_message_add_float (m, v); },
          [] (lo_message m) { lo_message_add_float (m, 0.25f); lo_message_add_int32 (m, 50); lo_message_add_float (m, 0.75f); } },
        { "an index naming a string", values ("0 1", "0 100", "", "", "0"),
          [] (lo_message m) { lo_message_add_string (m, "disc"); lo_message_add_float (m, 0.5f); },
          [] (lo_message m) { lo_message_add_string (m, "disc"); lo_message_add_float (m, 0.5f); }, true },
        { "no argument at all", values ("0 1", "0 100"), [] (lo_message) {}, [] (lo_message) {}, true },
        { "NaN is never sent", values ("0 1", "0 127", "both"), [] (lo_message m) { lo_message_add_float (m, 0.5f); lo_message_add_float (m, nan); },
          nullptr },
        { "NaN converted is never sent", values ("", "", "", "d"), [] (lo_message m) { lo_message_add_float (m, nan); }, nullptr },
        { "infinity unclipped is never sent", values ("0 1", "0 127", "low"), [] (lo_message m) { lo_message_add_float (m, inf); }, nullptr },
        { "infinity clipped", values ("0 1", "0 127", "both", "i"), [] (lo_message m) { lo_message_add_float (m, inf); lo_message_add_float (m, -inf); },
          [] (lo_message m) { lo_message_add_int32 (m, 127); lo_message_add_int32 (m, 0); } },
        { "beyond i's range", values ("", "", "", "i"), [] (lo_message m) { lo_message_add_int64 (m, 1LL << 40); }, nullptr },
        { "beyond f's range", values ("", "", "", "f"), [] (lo_message m) { lo_message_add_double (m, 1e300); }, nullptr },
    };
}

TEST (WireFilterValues, EachMapGivesWhatLibloMakesOfTheExpectedValues)
{
    for (const auto& c : valueCases)
    {
        // A new filter for each case starts its counts at zero, so the exact counts below belong
        // to this case alone.
        const auto filter = compiledOrFail (routeMapping ({ c.map }));
        ASSERT_NE (filter, nullptr) << c.what;
        const auto result = applyTo (*filter, made ("/v", c.sent));
        if (c.expected == nullptr)
        {
            EXPECT_EQ (result.outcome, WireFilter::Outcome::held) << c.what;
            EXPECT_EQ (filter->getCounts().maps.refused, 1u) << c.what;
        }
        else
        {
            // Compares bytes and not the outcome, so a value that maps to itself would be right
            // whether the filter rewrote the message or passed it on. The expected side goes
            // through the same liblo encoding, which covers padding and type tags too.
            EXPECT_EQ (result.bytes, made ("/v", c.expected)) << c.what;
            EXPECT_EQ (filter->getCounts().maps.notApplicable, c.counted ? 1u : 0u) << c.what;
            EXPECT_EQ (filter->getCounts().maps.refused, 0u) << c.what;
        }
        // Another address is not the map's: it passes as it came, and is not counted.
        const auto other = made ("/w", c.sent);
        EXPECT_EQ (applyTo (*filter, other).bytes, other) << c.what;
    }
}

TEST (WireFilterValues, InABundleMapsApplyInOrderAndTheTimeTagAndOrderAreKept)
{
    // Both this map and the next one match "/v", so the second receives what the first produced,
    // already an integer. The second names no type, so its result stays an integer and is rounded:
    // 38 / 127 is about 0.3, which becomes 0.
    Map toMidi = values ("0 1", "0 127", "", "i");
    Map back = values ("0 127", "0 1");
    Map colour;
    colour.pattern = "/entity[0-8]/colour/?";
    colour.from = "0 1";
    colour.to = "0 255";
    colour.type = "i";
    WireFilter::Route route;
    // Patterns choose the messages and maps then shape them. "/entity2/position/x" matches no
    // pattern and is dropped, while "/highScore" matches a pattern but no map and keeps its 12.
    route.patterns = { "/v", "/entity*/colour/*", "/highScore" };
    route.maps = { toMidi, back, colour };
    const auto filter = compiledOrFail (route);
    ASSERT_NE (filter, nullptr);

    // Takes over the messages it is given: the recursive free releases them with the bundle, so a
    // message made for one call can't be used in another.
    const auto bundleOf = [] (std::initializer_list<std::pair<const char*, lo_message>> messages)
    {
        lo_timetag time { 0x83aa7e80u, 0x12345678u };
        auto* bundle = lo_bundle_new (time);
        for (const auto& [address, message] : messages)
            lo_bundle_add_message (bundle, address, message);
        const auto encoded = LibloPeer::serialise (bundle);
        lo_bundle_free_recursive (bundle);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    };
    const auto floatOf = [] (float v) { auto* m = lo_message_new(); lo_message_add_float (m, v); return m; };
    const auto intOf = [] (int v) { auto* m = lo_message_new(); lo_message_add_int32 (m, v); return m; };

    // The colour map turns 0.5 into 127.5, which rounds away from zero to the 128 expected below.
    const auto sent = bundleOf ({ { "/entity2/colour/r", floatOf (0.5f) }, { "/entity2/position/x", floatOf (0.5f) },
                                  { "/v", floatOf (0.3f) }, { "/highScore", intOf (12) } });
    // 0.3 becomes 38 first, and then 38 of 127 rounds to 0: the other order would give 38.
    const auto expected = bundleOf ({ { "/entity2/colour/r", intOf (128) }, { "/v", intOf (0) }, { "/highScore", intOf (12) } });
    const auto result = applyTo (*filter, sent);
    EXPECT_EQ (result.outcome, WireFilter::Outcome::changed);
    EXPECT_EQ (result.bytes, expected);
    EXPECT_EQ (filter->getCounts().maps.notApplicable, 0u);
}

TEST (WireFilterValues, OnChangeHoldsBackRepeatsOfWhatWouldBeSentPerAddress)
{
    Map onChange;
    onChange.kind = Map::Kind::onChange;
    onChange.pattern = "/v";
    // The order of the two maps matters. Placed after the scaling, the on-change map compares the
    // rounded integers; placed before it, 0.301 and 0.302 would count as different values and both
    // would go.
    const auto filter = compiledOrFail (routeMapping ({ values ("0 1", "0 127", "", "i"), onChange }));
    ASSERT_NE (filter, nullptr);
    const auto at = [] (float v) { return floatMessage ("/v", v); };
    // 0.301 and 0.302 both send 38: the second is a repeat of what was sent.
    const struct
    {
        std::string sent;
        // In integers, "/v" carries 38, 38, 64, 64, 38. The last 38 passes because it is compared
        // with the 64 sent just before it, not with every value seen so far. "/w" belongs to
        // neither map, so its repeat passes as well.
        bool passes;
    } stream[] = { { at (0.301f), true }, { at (0.302f), false }, { at (0.5f), true }, { at (0.5f), false },
                   { at (0.301f), true }, { made ("/w", [] (lo_message m) { lo_message_add_float (m, 1); }), true },
                   { made ("/w", [] (lo_message m) { lo_message_add_float (m, 1); }), true } };
    int step = 0;
    for (const auto& s : stream)
        EXPECT_EQ (applyTo (*filter, s.sent).outcome != WireFilter::Outcome::held, s.passes) << "message " << step++;
    // Only the two held "/v" messages count; the repeated "/w" doesn't.
    EXPECT_EQ (filter->getCounts().maps.repeats, 2u);
}

TEST (WireFilterValues, ThinningASixtyHertzStreamToThirtyEndsWithItsLastValueOnTime)
{
    Map thin;
    thin.kind = Map::Kind::thin;
    thin.pattern = "/entity*/position/*";
    thin.rate = "30";
    const auto filter = compiledOrFail (routeMapping ({ thin }));
    ASSERT_NE (filter, nullptr);
    auto* thinner = filter->getThinner();
    ASSERT_NE (thinner, nullptr);

    using namespace std::chrono;
    // Time is handed in and never read from the clock, so the test doesn't wait and gives the same
    // result on a slow machine.
    const auto start = ValueThinner::Clock::time_point() + hours (1);
    // Whole nanoseconds: a tick is 16,666,666, so two ticks are 33,333,332, one less than the
    // 33,333,333 of a thirtieth of a second. That is why the check on gaps further down allows one
    // nanosecond less.
    const auto tick = nanoseconds (1000000000 / 60);
    std::vector<std::pair<nanoseconds, std::string>> sentX;  // what went for one address, and when
    int sentY = 0;
    std::string lastX;
    // Both ways out of the filter end here, the messages passed at once and those the thinner
    // releases later, so the checks see one stream in the order it was sent.
    const auto deliver = [&] (nanoseconds when, const std::string& bytes)
    {
        if (bytes.rfind ("/entity0/position/x", 0) == 0)
            sentX.emplace_back (when, bytes);
        else
            ++sentY;
    };
    for (int k = 0; k < 120; ++k)
    {
        const auto now = start + k * tick;
        // What the loop's timer would have sent before this tick.
        while (const auto due = thinner->nextDue())
        {
            if (*due > now)
                break;
            // Released at the due time itself and not at the tick, which plays a timer that is
            // exactly on time. This has to run before the tick's own messages are offered: a newer
            // value offered once the held one is due would go at once and replace it.
            thinner->takeDue (*due, [&] (const char* bytes, int length) { deliver (*due - start, std::string (bytes, static_cast<size_t> (length))); });
        }
        for (const char* address : { "/entity0/position/x", "/entity0/position/y" })
        {
            const auto bytes = floatMessage (address, static_cast<float> (k));
            std::vector<char> out (1024);
            int length = 0;
            const auto outcome = filter->apply (bytes.data(), static_cast<int> (bytes.size()), out.data(), 1024, length, now);
            // Unchanged means send now, and the bytes to send are the input. A held message needs
            // nothing here, because the thinner keeps it and hands it out through takeDue.
            if (outcome == WireFilter::Outcome::unchanged)
                deliver (now - start, bytes);
            // Index 18 is the last letter of "/entity0/position/x". The bytes are noted whether or
            // not they were sent, for comparison with the last message that really went.
            if (address[18] == 'x')
                lastX = bytes;
        }
    }
    // The time of the last tick, k = 119. The stream has ended and a value is still held for each
    // address; it has to go within one interval of the last message.
    const auto stopped = start + 119 * tick;
    const auto due = thinner->nextDue();
    ASSERT_TRUE (due.has_value());
    EXPECT_LE (*due - stopped, nanoseconds (1000000000 / 30));
    // One call releases everything due by then, for both addresses, which is why nothing may
    // remain due afterwards.
    thinner->takeDue (*due, [&] (const char* bytes, int length) { deliver (*due - start, std::string (bytes, static_cast<size_t> (length))); });
    EXPECT_FALSE (thinner->nextDue().has_value());

    // Two seconds of 60 a second: 30 a second, one more at most for the held last value.
    for (const int second : { 0, 1 })
    {
        // Half-open seconds, so a message exactly on the boundary is counted once. A release after
        // the two seconds are over falls in neither.
        const auto inSecond = std::count_if (sentX.begin(), sentX.end(), [second] (const auto& s)
                                             { return s.first >= seconds (second) && s.first < seconds (second + 1); });
        EXPECT_NEAR (static_cast<double> (inSecond), 30.0, 1.0) << "second " << second;
    }
    for (size_t i = 1; i < sentX.size(); ++i)
        EXPECT_GE (sentX[i].first - sentX[i - 1].first, nanoseconds (1000000000 / 30) - nanoseconds (1)) << i;
    ASSERT_FALSE (sentX.empty());
    // What a receiver is left with must be the newest value, or a control that stopped moving
    // would stay at a stale position.
    EXPECT_EQ (sentX.back().second, lastX);
    // The two addresses match one map but are thinned apart. If they shared a single allowance,
    // one of them would lose messages to the other and the numbers would differ.
    EXPECT_EQ (sentY, static_cast<int> (sentX.size()));

    // Without a time, nothing is thinned.
    const auto bytes = floatMessage ("/entity0/position/x", 1.0f);
    EXPECT_EQ (applyTo (*filter, bytes).outcome, WireFilter::Outcome::unchanged);
}

TEST (WireFilterValues, AMapThatIsNotOneIsRefusedWithItsReason)
{
    const auto thinAt = [] (const char* rate)
    {
        Map map;
        map.kind = Map::Kind::thin;
        map.pattern = "/v";
        map.rate = rate;
        return map;
    };
    // One map past the limit of 64, each valid by itself, so only their number can be refused.
    std::vector<Map> tooMany (ValueMaps::maxMaps + 1, values ("0 1", "0 2"));
    const struct
    {
        // Apart from the last case, each map breaks one rule, and the expected text names the
        // attribute or the rule at fault. An empty source range such as "1 1" has to be refused
        // because scaling divides by its width.
        const char* what;
        std::vector<Map> maps;
        const char* reason;
    } cases[] = {
        { "one number as a range", { values ("0", "0 127") }, "from=\"0\", which is not two numbers" },
        { "three numbers as a range", { values ("0 1", "0 1 2") }, "to=\"0 1 2\", which is not two numbers" },
        { "words as a range", { values ("a b", "0 1") }, "not two numbers" },
        { "from without to", { values ("0 1", "") }, "go together" },
        { "an empty range", { values ("1 1", "0 1") }, "ends are the same" },
        { "an unknown clip", { values ("0 1", "0 1", "middle") }, "clip=\"middle\"" },
        { "a clip without a range", { values ("", "", "both", "i") }, "only a scaled value is clipped" },
        { "an unknown type", { values ("", "", "", "s") }, "type=\"s\"" },
        { "a negative index", { values ("0 1", "0 1", "", "", "-1") }, "arg=\"-1\"" },
        { "nothing to do", { values ("", "") }, "does nothing" },
        { "a rate of 0", { thinAt ("0") }, "rate=\"0\", which is not a number of messages a second from 0.1 to 1000" },
        { "a rate past 1000", { thinAt ("1000.5") }, "from 0.1 to 1000" },
        { "a rate that is no number", { thinAt ("fast") }, "rate=\"fast\"" },
        { "a bad pattern", { [] { auto m = values ("0 1", "0 2"); m.pattern = "/[x"; return m; }() }, "no closing" },
        { "more maps than a route may have", tooMany, "at most 64 maps" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (WireFilter::compile (routeMapping (c.maps), error), nullptr) << c.what;
        // Looks for a part of the message, so the wording around the reason can change without
        // breaking the test.
        EXPECT_TRUE (error.contains (c.reason)) << c.what << ": " << error;
    }
}

TEST (WireFilterValues, OnChangeKeepsABoundedTableAndSendsWhatItCannotKeepCounted)
{
    Map onChange;
    onChange.kind = Map::Kind::onChange;
    onChange.pattern = "/n/*";
    const auto filter = compiledOrFail (routeMapping ({ onChange }));
    ASSERT_NE (filter, nullptr);
    // Twice as many addresses as the table can hold, so at least half of them find no place.
    const int addresses = 2 * ValueMaps::maxOnChangeAddresses;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < addresses; ++i)
            applyTo (*filter, floatMessage (("/n/" + std::to_string (i)).c_str(), 1.0f));
    // With a table of N places and 2N addresses, a full table gives N repeats, all in the second
    // round, and 2N untracked messages, N in each round.
    const auto counts = filter->getCounts().maps;
    // What the table keeps is held back the second time; the rest goes both times, counted.
    EXPECT_GE (counts.untracked, 2u * static_cast<std::uint64_t> (addresses - ValueMaps::maxOnChangeAddresses));
    // A tracked address adds one repeat over the two rounds and an untracked one adds two to
    // untracked, so halving the latter counts every address once. The sum holds even if the table
    // keeps fewer than its maximum, which is why the check above is a lower bound.
    EXPECT_EQ (counts.repeats + counts.untracked / 2, static_cast<std::uint64_t> (addresses));
    // "/n/0" was the first address offered to an empty table, so it is certain to have a place.
    EXPECT_EQ (applyTo (*filter, floatMessage ("/n/0", 1.0f)).outcome, WireFilter::Outcome::held);

    // A message too long for the table goes each time.
    const auto longMessage = floatMessage (("/n/" + std::string (200, 'x')).c_str(), 1.0f);
    EXPECT_NE (applyTo (*filter, longMessage).outcome, WireFilter::Outcome::held);
    EXPECT_NE (applyTo (*filter, longMessage).outcome, WireFilter::Outcome::held);
}

TEST (WireFilterValues, ARouteDescribesItsMapsForTheStartLines)
{
    Map thin;
    thin.kind = Map::Kind::thin;
    thin.pattern = "/entity*/position/?";
    thin.rate = "30";
    Map onChange;
    onChange.kind = Map::Kind::onChange;
    onChange.pattern = "/entity*/colour/?";
    // The description lists the patterns first and then the maps in route order, the order in
    // which they apply, so reordering these maps would change the expected text.
    auto route = routeMapping ({ values ("0 1", "0 127", "both", "i"), thin, onChange });
    route.patterns = { "/v", "/entity*" };
    EXPECT_EQ (route.describe(), "only /v or /entity*; /v from 0 1 to 0 127, clipped at both ends, as i; "
                                 "/entity*/position/? at most 30 a second; /entity*/colour/? on change");
    EXPECT_FALSE (route.isEmpty());
    EXPECT_TRUE (routeMapping ({ thin }) != routeMapping ({ onChange }));
}

TEST (ValueThinnerTest, ATimerThatFiresLateKeepsTheRateAndOneFarTooLateStartsAfresh)
{
    using namespace std::chrono;
    ValueThinner thinner;
    // As in the test above, times are made up and counted from a fixed start, so lateness can be
    // set to the millisecond.
    const auto start = ValueThinner::Clock::time_point() + hours (1);
    const auto interval = milliseconds (20);
    const auto a = floatMessage ("/a", 1.0f);
    const auto offer = [&] (milliseconds at)
    { return thinner.offer ("/a", a.data(), static_cast<int> (a.size()), interval, start + at); };
    int sent = 0;
    const auto take = [&] (milliseconds at) { thinner.takeDue (start + at, [&sent] (const char*, int) { ++sent; }); };

    // A stream at 50 a second thinned to 50 a second, every timer 3 ms late: the held values keep
    // to the times they were due, and the next is due an interval after that, not after the wake.
    ASSERT_EQ (offer (milliseconds (0)), ValueThinner::Offer::sendNow);
    ASSERT_EQ (offer (milliseconds (5)), ValueThinner::Offer::held);
    // The value was due at 20 and is taken at 23. The next is due at 20 + 20 = 40, as checked
    // below; counting from the wake would give 43, and a timer that is a little late each time
    // would slow the whole stream.
    take (milliseconds (23));
    EXPECT_EQ (sent, 1);
    ASSERT_EQ (offer (milliseconds (25)), ValueThinner::Offer::held);
    EXPECT_EQ (thinner.nextDue(), start + milliseconds (40));

    // Woken an interval and more after it was due, it counts from the wake.
    take (milliseconds (75));
    EXPECT_EQ (sent, 2);
    ASSERT_EQ (offer (milliseconds (80)), ValueThinner::Offer::held);
    EXPECT_EQ (thinner.nextDue(), start + milliseconds (95));
}

TEST (ValueThinnerTest, ANewerValueAfterTheIntervalGoesAtOnceAndTheOneHeldIsGivenUp)
{
    using namespace std::chrono;
    ValueThinner thinner;
    const auto start = ValueThinner::Clock::time_point() + hours (1);
    const auto interval = milliseconds (33);
    const auto a1 = floatMessage ("/a", 1.0f), a2 = floatMessage ("/a", 2.0f), a3 = floatMessage ("/a", 3.0f);
    const auto offer = [&] (const std::string& bytes, milliseconds at)
    { return thinner.offer ("/a", bytes.data(), static_cast<int> (bytes.size()), interval, start + at); };

    EXPECT_EQ (offer (a1, milliseconds (0)), ValueThinner::Offer::sendNow);
    EXPECT_EQ (offer (a2, milliseconds (10)), ValueThinner::Offer::held);
    EXPECT_EQ (thinner.nextDue(), start + interval);
    // The timer came late: the newer value goes now, and the held one never will.
    EXPECT_EQ (offer (a3, milliseconds (40)), ValueThinner::Offer::sendNow);
    // The held a2 was never sent, and it is counted so that the loss shows.
    EXPECT_EQ (thinner.getReplaced(), 1u);
    EXPECT_FALSE (thinner.nextDue().has_value());
    int sent = 0;
    // Long past any time a2 could have been due, to show that it is gone and not merely postponed;
    // sending it now would put an older value after a newer one.
    thinner.takeDue (start + seconds (1), [&sent] (const char*, int) { ++sent; });
    EXPECT_EQ (sent, 0);

    // Held again, it is due one interval after the last one sent, and goes as the newest value.
    EXPECT_EQ (offer (a1, milliseconds (50)), ValueThinner::Offer::held);
    EXPECT_EQ (offer (a2, milliseconds (60)), ValueThinner::Offer::held);
    // The interval runs from a3, sent at 40, so the value is due at 73. The second offer replaced
    // the bytes but didn't move the time; if it had, a steady stream could put off its own release
    // for ever.
    EXPECT_EQ (thinner.nextDue(), start + milliseconds (40) + interval);
    std::string went;
    thinner.takeDue (start + milliseconds (72), [&went] (const char* bytes, int length) { went.assign (bytes, static_cast<size_t> (length)); });
    EXPECT_TRUE (went.empty());
    // The due time is inclusive: nothing goes at 72, and at 73 the newest bytes do.
    thinner.takeDue (start + milliseconds (73), [&went] (const char* bytes, int length) { went.assign (bytes, static_cast<size_t> (length)); });
    EXPECT_EQ (went, a2);

    // The address passed beside it is short, so it is the length of the message that can't be
    // kept. The answer is untracked and not sendNow, which lets the caller tell a message outside
    // the thinning from one that was let through by it.
    const auto tooLong = floatMessage (("/a" + std::string (300, 'x')).c_str(), 1.0f);
    EXPECT_EQ (thinner.offer ("/ax", tooLong.data(), static_cast<int> (tooLong.size()), interval, start),
               ValueThinner::Offer::untracked);
}

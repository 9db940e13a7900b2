// A wire's filter driven directly, as the forwarding thread drives it: the bounds on what a route
// may hold and what one datagram may cost, the values it shapes (checked against liblo, an
// independent OSC library, byte for byte), and thinning on explicit time.
#include "forwarding/WireFilter.h"
#include "LibloPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    WireFilter::Route routeOf (juce::StringArray patterns)
    {
        WireFilter::Route route;
        route.patterns = std::move (patterns);
        return route;
    }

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

    Applied applyTo (const WireFilter& filter, const std::string& bytes)
    {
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
    juce::StringArray tooMany;
    for (int i = 0; i <= OSC::PacketFilter::maxPatterns; ++i)
        tooMany.add ("/entity" + juce::String (i));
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
        EXPECT_EQ (WireFilter::compile (routeOf (c.patterns), error), nullptr) << c.what;
        EXPECT_TRUE (error.contains (c.reason)) << c.what << ": " << error;
        EXPECT_LT (error.length(), 200) << c.what;
    }

    // At the bounds, the route is taken.
    tooMany.remove (0);
    juce::String error;
    EXPECT_NE (WireFilter::compile (routeOf (tooMany), error), nullptr) << error;
}

TEST (WireFilterBounds, ADatagramCostlierThanTheBoundIsHeldAndCountedAndTheNextStillPasses)
{
    // The costliest route there is: as many patterns as a route may have, each all stars.
    juce::StringArray patterns;
    juce::String stars ("/");
    while (stars.length() < OSC::AddressPattern::maxSteps - 8)
        stars << "*a";
    for (int i = 0; i < OSC::PacketFilter::maxPatterns - 1; ++i)
        patterns.add (stars + "b" + juce::String (i));
    patterns.add ("/player/position/x");
    juce::String error;
    const auto filter = WireFilter::compile (routeOf (patterns), error);
    ASSERT_NE (filter, nullptr) << error;

    const auto hostile = floatMessage (("/" + std::string (60000, 'a')).c_str(), 1.0f);
    EXPECT_EQ (applyTo (*filter, hostile).outcome, WireFilter::Outcome::held);
    EXPECT_EQ (filter->getCounts().tooCostly, 1u);

    const auto wanted = floatMessage ("/player/position/x", 0.5f);
    const auto passed = applyTo (*filter, wanted);
    EXPECT_EQ (passed.outcome, WireFilter::Outcome::unchanged);
    EXPECT_EQ (passed.bytes, wanted);
    EXPECT_EQ (filter->getCounts().tooCostly, 1u);
}

// Wires that route by OSC address, on real UDP on 127.0.0.1: what a filtered or rewriting wire
// sends is compared with what liblo, an independent OSC library, makes of the same packet built
// the expected way, while an unfiltered wire on the same port still gets the datagram byte for byte.
#include "BayFixture.h"
#include "LibloPeer.h"

using namespace bay_test;

namespace
{
    /** A message made by liblo with one float argument. */
    struct LoMessage
    {
        explicit LoMessage (float value) : message (lo_message_new()) { lo_message_add_float (message, value); }
        LoMessage (const LoMessage&) = delete;
        ~LoMessage() { lo_message_free (message); }
        lo_message message;
    };

    /** A bundle made by liblo; its element list is given as (address, value) pairs and nested
        bundles, in order. It frees what it holds. */
    class LoBundle
    {
    public:
        LoBundle (std::uint32_t seconds, std::uint32_t fraction)
        {
            lo_timetag time { seconds, fraction };
            bundle = lo_bundle_new (time);
        }
        ~LoBundle()
        {
            lo_bundle_free_recursive (bundle);
        }
        LoBundle (const LoBundle&) = delete;

        LoBundle& add (const char* address, float value)
        {
            auto* message = lo_message_new();
            lo_message_add_float (message, value);
            lo_bundle_add_message (bundle, address, message);
            return *this;
        }

        /** Hands nested over to this bundle. */
        LoBundle& add (std::unique_ptr<LoBundle> nested)
        {
            lo_bundle_add_bundle (bundle, nested->bundle);
            nested->bundle = nullptr;
            return *this;
        }

        std::string bytes() const
        {
            const auto encoded = LibloPeer::serialise (bundle);
            return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
        }

    private:
        lo_bundle bundle = nullptr;
    };

    std::string message (const char* address, float value)
    {
        LoMessage made (value);
        const auto encoded = LibloPeer::serialise (made.message, address);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    WireFilter::Route route (juce::StringArray patterns, juce::String from = {}, juce::String to = {})
    {
        WireFilter::Route made;
        made.patterns = std::move (patterns);
        made.rewriteFrom = std::move (from);
        made.rewriteTo = std::move (to);
        return made;
    }
}

class WireRoutingTest : public BayTest
{
protected:
    void SetUp() override
    {
        listen = listenOnAnyPort();
        filteredWire = wireTo (listen, filteredPeer);
        plainWire = wireTo (listen, plainPeer);
    }

    /** Sends bytes; the unfiltered wire delivers them exactly, which also shows they were read. */
    void sendThroughBoth (const std::string& bytes)
    {
        send (listen, bytes);
        EXPECT_TRUE (arrives (plainPeer, bytes));
    }

    Id listen = PatchBay::noId;
    UdpPeer filteredPeer, plainPeer;
    Id filteredWire = PatchBay::noId, plainWire = PatchBay::noId;
};

TEST_F (WireRoutingTest, ANestedBundleKeepsItsTimeTagOrderAndNestingWithOnlyWhatPasses)
{
    ASSERT_EQ (bay->setWireRoute (filteredWire, route ({ "/player/*/?", "/highScore" })), "");

    auto inner = std::make_unique<LoBundle> (5, 6);
    inner->add ("/entity0/position/y", 1.0f).add ("/player/position/y", 2.0f).add ("/highScore", 3.0f);
    auto emptied = std::make_unique<LoBundle> (7, 8);
    emptied->add ("/entity1/position/x", 4.0f);
    LoBundle sent (123456, 789);
    sent.add ("/player/position/x", 5.0f).add ("/entity0/position/x", 6.0f).add (std::move (inner))
        .add ("/player/colour/r", 7.0f).add (std::move (emptied));

    auto innerKept = std::make_unique<LoBundle> (5, 6);
    innerKept->add ("/player/position/y", 2.0f).add ("/highScore", 3.0f);
    LoBundle expected (123456, 789);
    expected.add ("/player/position/x", 5.0f).add (std::move (innerKept)).add ("/player/colour/r", 7.0f);

    sendThroughBoth (sent.bytes());
    EXPECT_TRUE (arrives (filteredPeer, expected.bytes()));

    // Nothing in this one passes: the filtered wire sends nothing for it, and the next datagram
    // it sends is the one after.
    LoBundle nothing (1, 2);
    nothing.add ("/entity3/position/x", 1.0f);
    sendThroughBoth (nothing.bytes());
    sendThroughBoth (message ("/highScore", 9.0f));
    EXPECT_TRUE (arrives (filteredPeer, message ("/highScore", 9.0f)));

    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (filteredWire).sent == 2
                                             && bay->getWireTraffic (plainWire).sent == 3; }));
    EXPECT_EQ (bay->getWireTraffic (filteredWire).filtered, 1u);
    EXPECT_EQ (bay->getWireTraffic (plainWire).filtered, 0u);
}

TEST_F (WireRoutingTest, ARewriteRenamesTheLeadingPartAndLeavesTheArgumentsAlone)
{
    ASSERT_EQ (bay->setWireRoute (filteredWire, route ({}, "/player", "/blimmer/left/player")), "");

    LoBundle sent (1, 1);
    sent.add ("/player/position/x", 0.25f).add ("/players/x", 0.5f).add ("/entity2/position/x", 0.75f).add ("/player", 1.0f);
    LoBundle expected (1, 1);
    expected.add ("/blimmer/left/player/position/x", 0.25f).add ("/players/x", 0.5f)
        .add ("/entity2/position/x", 0.75f).add ("/blimmer/left/player", 1.0f);
    sendThroughBoth (sent.bytes());
    EXPECT_TRUE (arrives (filteredPeer, expected.bytes()));

    // Patterns are matched against the address as it came, and "/" as the part to replace puts
    // the new part in front of every address.
    ASSERT_EQ (bay->setWireRoute (filteredWire, route ({ "/entity[0-3]/*/x" }, "/", "/right")), "");
    sendThroughBoth (message ("/entity4/position/x", 1.0f));
    sendThroughBoth (message ("/entity3/position/x", 2.0f));
    EXPECT_TRUE (arrives (filteredPeer, message ("/right/entity3/position/x", 2.0f)));
}

TEST_F (WireRoutingTest, ADatagramThatIsNotWholeOscNeverPassesAFilteredWire)
{
    ASSERT_EQ (bay->setWireRoute (filteredWire, route ({ "//x" })), "");

    const auto good = message ("/player/position/x", 1.0f);
    LoBundle bundle (1, 1);
    bundle.add ("/player/position/x", 1.0f).add ("/player/position/y", 2.0f);
    const auto whole = bundle.bytes();

    auto cutShort = whole;
    cutShort.resize (cutShort.size() - 4);  // the last element's size runs past the end
    auto unterminated = whole;
    unterminated.replace (unterminated.size() - 28, 28, std::string (28, 'y'));  // an address without its end
    auto negativeSize = whole;
    negativeSize.replace (16, 4, std::string ("\xff\xff\xff\xf0", 4));
    std::string tooDeep = good;
    for (int depth = 0; depth < 12; ++depth)
    {
        std::string size (4, '\0');
        size[3] = static_cast<char> (tooDeep.size());
        size[2] = static_cast<char> (tooDeep.size() >> 8);
        tooDeep = std::string ("#bundle\0\0\0\0\0\0\0\0\1", 16) + size + tooDeep;
    }
    auto stringCutShort = good;
    stringCutShort.replace (good.size() - 8, 8, std::string (",s\0\0abcd", 8));

    const std::string damaged[] = { "not OSC at all", "/player/position/x", cutShort, unterminated, negativeSize,
                                    tooDeep, stringCutShort };
    for (const auto& bytes : damaged)
        sendThroughBoth (bytes);
    sendThroughBoth (good);
    // The first thing the filtered wire sends is the good message: none of the damaged went, not even in part.
    EXPECT_TRUE (arrives (filteredPeer, good));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (filteredWire).sent == 1
                                             && bay->getWireTraffic (plainWire).sent == std::size (damaged) + 1; }));
    EXPECT_EQ (bay->getWireTraffic (filteredWire).filtered, std::size (damaged));
}

TEST_F (WireRoutingTest, ARefusedRouteKeepsTheOldOneAndMutingKeepsTheRoute)
{
    ASSERT_EQ (bay->setWireRoute (filteredWire, route ({ "/highScore" })), "");
    const auto error = bay->setWireRoute (filteredWire, route ({ "/ok", "/[broken" }));
    EXPECT_TRUE (error.contains ("no closing")) << error;
    EXPECT_EQ (bay->getWire (filteredWire)->route.patterns, juce::StringArray ({ "/highScore" }));
    EXPECT_TRUE (bay->setWireRoute (filteredWire, route ({}, "/a", "")).contains ("both"));

    sendThroughBoth (message ("/ok", 1.0f));
    sendThroughBoth (message ("/highScore", 2.0f));
    EXPECT_TRUE (arrives (filteredPeer, message ("/highScore", 2.0f)));

    bay->setWireMuted (filteredWire, true);
    sendThroughBoth (message ("/highScore", 3.0f));
    bay->setWireMuted (filteredWire, false);
    EXPECT_EQ (bay->getWire (filteredWire)->route.patterns, juce::StringArray ({ "/highScore" }));
    sendThroughBoth (message ("/ok", 4.0f));
    sendThroughBoth (message ("/highScore", 5.0f));
    EXPECT_TRUE (arrives (filteredPeer, message ("/highScore", 5.0f)));

    // An empty route makes the wire forward everything as it comes again, OSC or not.
    ASSERT_EQ (bay->setWireRoute (filteredWire, {}), "");
    sendThroughBoth ("not OSC at all");
    EXPECT_TRUE (arrives (filteredPeer, "not OSC at all"));
}

TEST_F (WireRoutingTest, AMappedWireSendsWhatLibloReadsAsTheShapedValues)
{
    auto route = WireFilter::Route();
    ValueMaps::Map toMidi;
    toMidi.pattern = "/player/position/?";
    toMidi.from = "0 1";
    toMidi.to = "0 127";
    toMidi.clip = "both";
    toMidi.type = "i";
    ValueMaps::Map onChange;
    onChange.kind = ValueMaps::Map::Kind::onChange;
    onChange.pattern = "/player/position/?";
    route.maps = { toMidi, onChange };
    ASSERT_EQ (bay->setWireRoute (filteredWire, route), "");

    const auto withName = [] (const char* address, float value)
    {
        auto* made = lo_message_new();
        lo_message_add_string (made, "disc");
        lo_message_add_float (made, value);
        const auto encoded = LibloPeer::serialise (made, address);
        lo_message_free (made);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    };
    LoBundle sent (77, 88);
    sent.add ("/player/position/x", 0.5f).add ("/entity0/position/x", 0.5f).add ("/player/position/y", 1.5f);
    sendThroughBoth (sent.bytes());
    // Out of the same values as integers: liblo makes what the wire should send.
    const auto expected = [] {
        lo_timetag time { 77, 88 };
        auto* bundle = lo_bundle_new (time);
        for (const auto& [address, value] : { std::pair { "/player/position/x", 64 }, { "/entity0/position/x", 0 },
                                              { "/player/position/y", 127 } })
        {
            auto* message = lo_message_new();
            if (address[1] == 'e')
                lo_message_add_float (message, 0.5f);
            else
                lo_message_add_int32 (message, value);
            lo_bundle_add_message (bundle, address, message);
        }
        const auto encoded = LibloPeer::serialise (bundle);
        lo_bundle_free_recursive (bundle);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }();
    ASSERT_TRUE (arrives (filteredPeer, expected));

    // The same again is a repeat on both positions: only the entity goes on. A string before the
    // number is left as it is.
    sendThroughBoth (sent.bytes());
    LoBundle entityOnly (77, 88);
    entityOnly.add ("/entity0/position/x", 0.5f);
    ASSERT_TRUE (arrives (filteredPeer, entityOnly.bytes()));
    sendThroughBoth (withName ("/player/position/x", 0.25f));
    const auto named = filteredPeer.receive (deadline.remainingMs());
    ASSERT_TRUE (named.has_value());
    LibloPeer::Reader reader;
    ASSERT_GT (reader.dispatch (named->bytes.data(), static_cast<int> (named->bytes.size())), 0);
    ASSERT_EQ (reader.messages.size(), 1u);
    EXPECT_EQ (reader.messages[0].types, "si");
    EXPECT_EQ (reader.messages[0].arguments[0], LibloPeer::stringArg ("disc"));
    EXPECT_EQ (reader.messages[0].arguments[1], LibloPeer::intArg (32));
}

// A wire's values as the Patcher edits them: the maps its Values dialog adds, changes and takes
// away, the reasons it refuses one with, and what the wire's tooltip says of them.
#include "PatchBayView.h"
#include "PatcherFixture.h"
#include "UdpPeer.h"

#include <string>

namespace
{
    using Map = ValueMaps::Map;
    using namespace std::string_literals;

    // The kind stays at Map's default, which the other two helpers replace. The strings go in
    // unchecked, so a case can hand the Patcher a range or argument it must refuse.
    Map valuesMap (const juce::String& pattern, const juce::String& from, const juce::String& to, const juce::String& clip,
                   const juce::String& type, const juce::String& arg = {})
    {
        Map map;
        map.pattern = pattern;
        map.from = from;
        map.to = to;
        map.clip = clip;
        map.type = type;
        map.arg = arg;
        return map;
    }

    // The rate is text rather than a number, so that "fast" can be tried as well as "0.05" and
    // "1001".
    Map thin (const juce::String& pattern, const juce::String& rate)
    {
        Map map;
        map.kind = Map::Kind::thin;
        map.pattern = pattern;
        map.rate = rate;
        return map;
    }

    Map onChange (const juce::String& pattern)
    {
        Map map;
        map.kind = Map::Kind::onChange;
        map.pattern = pattern;
        return map;
    }

    // Alerts are found by this title, both when a refusal is expected and when none may be left.
    const juce::String refusedTitle ("Cannot shape the wire's values");
}

using PatcherValuesTest = PatcherFixture;

TEST_F (PatcherValuesTest, ARefusedMapIsShownWithWhyAndTheWireKeepsItsRouteAndItsMaps)
{
    UdpPeer sender, synth;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Synth", "127.0.0.1", juce::String (synth.port()));
    wire (0, 0);
    const auto wired = patcher->getWires (listenId (0)).at (0);
    auto& bay = content->getPatchBay();
    // The one map starts at index 0. Its pattern is written for the address after the rewrite,
    // /left/player/..., so it takes effect only if renaming comes before shaping.
    WireFilter::Route route;
    route.patterns.add ("/player/*/*");
    route.rewriteFrom = "/player";
    route.rewriteTo = "/left/player";
    route.maps.push_back (valuesMap ("/left/player/position/*", "0 1", "0 127", "both", "i"));
    ASSERT_TRUE (patcher->getMenus().setWireRoute (wired, route));

    struct Case
    {
        const char* what;
        int index;  // 0 edits the wire's map in place, 1 adds one after it
        Map map;
        const char* why;
    };
    // The messages count maps from one, so index 0 is reported as "Map 1" and index 1 as "Map 2".
    // Each reason is looked for inside the message, which lets some cases give only the part that
    // tells them apart.
    const Case cases[] = {
        { "a range of one number", 1, valuesMap ("/a", "0", "0 127", "", ""), "Map 2 (\"/a\") has from=\"0\", which is not two numbers." },
        { "a range that is words", 0, valuesMap ("/a", "0 1", "low high", "", ""), "Map 1 (\"/a\") has to=\"low high\", which is not two numbers." },
        { "from without to", 1, valuesMap ("/a", "0 1", "", "", "i"), "Map 2 (\"/a\") has only one of from and to, which go together." },
        { "a range whose ends are one", 1, valuesMap ("/a", "1 1", "0 127", "", ""), "whose ends are the same" },
        { "a clip with nothing scaled", 1, valuesMap ("/a", "", "", "low", "i"), "only a scaled value is clipped" },
        { "an argument that is no index", 1, valuesMap ("/a", "", "", "", "f", "first"), "has arg=\"first\", which is not an argument's index" },
        { "a map that does nothing", 0, valuesMap ("/a", "", "", "", ""), "Map 1 (\"/a\") does nothing" },
        { "a rate below the least", 1, thin ("/entity*/position/*", "0.05"), "Map 2 (\"/entity*/position/*\") has rate=\"0.05\", which is not a number of messages a second from 0.1 to 1000." },
        { "a rate above the most", 1, thin ("/entity*/position/*", "1001"), "has rate=\"1001\"" },
        { "a rate that is no number", 1, thin ("/entity*/position/*", "fast"), "has rate=\"fast\"" },
        { "a pattern that does not parse", 1, onChange ("/entity[0-8/colour/*"), "Map 2: \"/entity[0-8/colour/*\": \"[\" has no closing \"]\"." },
        { "an empty pattern", 0, onChange (""), "Map 1: A pattern cannot be empty" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (patcher->getMenus().setWireMap (wired, c.index, c.map));
        // The whole route is compared, patterns and rewrite included, so an edit that was refused
        // but half applied would show up here.
        EXPECT_EQ (bay.getWire (wired)->route, route) << "the wire keeps what it had";
        const auto shown = alertMessages (refusedTitle);
        ASSERT_EQ (shown.size(), 1);
        EXPECT_TRUE (shown[0].contains (c.why)) << shown[0];
        EXPECT_TRUE (shown[0].endsWith ("The wire keeps the maps it had.")) << shown[0];
        // Each case expects exactly one alert with this title, so one left open would make the
        // next case count two.
        dismissAlertWindows();
    }

    // The engine kept the wire's filter too: a position goes through renamed and in MIDI's range.
    const auto sent = "/player/position/y\0\0"s + ",f\0\0"s + "\x3e\x80\x00\x00"s;  // 0.25
    // The s suffix keeps the NUL bytes that a plain literal would be cut short at. OSC pads
    // strings to a multiple of four: the address has 18 characters and takes two NULs to reach 20.
    ASSERT_TRUE (sender.sendTo (listenPort, sent));
    const auto got = synth.receive (2000);
    ASSERT_TRUE (got.has_value());
    // The renamed address has 23 characters, so a single NUL fills it to 24. The type tag changes
    // from f to i, and 0.25 * 127 = 31.75 arrives as the big-endian integer 0x20.
    EXPECT_EQ (got->bytes, "/left/player/position/y\0"s + ",i\0\0"s + "\0\0\0\x20"s);  // 31.75 rounds to 32

    // A map that is sound is taken in place, another after it; removing one keeps the rest in order.
    const auto thinned = thin ("/left/entity*/position/*", "30");
    // Index 1 is one past the wire's only map, so this appends.
    ASSERT_TRUE (patcher->getMenus().setWireMap (wired, 1, thinned));
    // Index 0 exists, so its map is replaced and the count stays at two. The target range runs
    // downwards here, which is allowed: only ends that are equal are refused.
    ASSERT_TRUE (patcher->getMenus().setWireMap (wired, 0, valuesMap ("/left/player/position/*", "0 1", "127 0", "", "i")));
    // Removing the first map moves the thinning one from index 1 to index 0, which is why index 1
    // is refused next.
    ASSERT_TRUE (patcher->getMenus().removeWireMap (wired, 0));
    EXPECT_FALSE (patcher->getMenus().removeWireMap (wired, 1)) << "there is no second map left";
    EXPECT_EQ (bay.getWire (wired)->route.maps, std::vector<Map> { thinned });
    EXPECT_EQ (bay.getWire (wired)->route.patterns, route.patterns);
    EXPECT_EQ (bay.getWire (wired)->route.rewriteTo, "/left/player");
    // The loop closed its own alerts, so a count of zero means that neither the accepted edits nor
    // the refused removal raised one.
    EXPECT_EQ (countAlertWindows (refusedTitle), 0);
}

// No datagram is sent here: only the text made from each wire's route and mute state is examined.
TEST_F (PatcherValuesTest, AMappedWiresTooltipNamesItsMapsWhetherOrNotItFilters)
{
    patcher->addListenPort ("Game", "0");
    patcher->addSendPort ("Synth", "127.0.0.1", "9000");
    patcher->addSendPort ("Desk", "127.0.0.1", "9001");
    wire (0, 0);
    wire (0, 1);
    const auto wires = patcher->getWires (listenId (0));
    ASSERT_EQ (wires.size(), 2u);
    const auto& canvas = patcher->getCanvas();
    EXPECT_EQ (canvas.describeWire (wires[0]), juce::String()) << "a plain wire has nothing to say";

    auto& menus = patcher->getMenus();
    // The wire has no maps yet, so index 0 adds the first one.
    ASSERT_TRUE (menus.setWireMap (wires[0], 0, valuesMap ("/player/position/*", "0 1", "0 127", "both", "i")));
    EXPECT_EQ (canvas.describeWire (wires[0]), "Values: /player/position/* from 0 1 to 0 127, clipped at both ends, as i");

    // This route both filters and shapes values, with one map of each remaining kind, so the
    // tooltip has to join all of its parts.
    WireFilter::Route route;
    route.patterns.add ("/entity*/*/*");
    route.maps.push_back (thin ("/entity*/position/*", "30"));
    route.maps.push_back (onChange ("/entity*/colour/*"));
    ASSERT_TRUE (menus.setWireRoute (wires[1], route));
    menus.setWireMuted (wires[1], true);
    // The filter comes first, then the maps in the order they were added, parted by semicolons,
    // and the mute last.
    EXPECT_EQ (canvas.describeWire (wires[1]),
               "Passes only /entity*/*/*; values: /entity*/position/* at most 30 a second; /entity*/colour/* on change (muted)");

    // The wire never had patterns, so taking away its only map must bring back the empty text it
    // began with.
    ASSERT_TRUE (menus.removeWireMap (wires[0], 0));
    EXPECT_EQ (canvas.describeWire (wires[0]), juce::String()) << "without its map the wire is plain again";
}

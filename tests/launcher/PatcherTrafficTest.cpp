// Live traffic in the patch bay: after real datagrams, the boxes show their rates and failures,
// their lamps light and go dark again, and the wires that carried traffic are drawn lit; the
// message monitor of a listen box lists what arrived there.
#include "PatchBayView.h"
#include "PatcherFixture.h"
#include "UdpPeer.h"

namespace
{
    // Upper limit for the arrival of a datagram that must come.
    constexpr int arrivalMs = 2000;

    /** Turns the message loop until condition holds (or a few seconds pass). */
    template <typename Condition>
    bool settles (Condition condition, double milliseconds = 3000.0)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (! condition() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return condition();
    }
}

using PatcherTrafficTest = PatcherFixture;

// Wires one listen box to a peer that reads and to a port where nobody does, and leaves a second
// pair idle for comparison. The same traffic then has to show as a rate on one box and as failures
// on the other.
TEST_F (PatcherTrafficTest, BoxesShowRatesAndFailuresLampsFlashAndBusyWiresLightUp)
{
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    const auto closedPort = portNobodyListensOn;
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    click (panelButton ("addListenPortButton"));
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    patcher->addSendPort ("Nobody", "127.0.0.1", juce::String (closedPort));
    patcher->addSendPort ("Idle", "127.0.0.1", "9");
    wire (0, 0);
    wire (0, 1);
    wire (1, 2);
    const auto wireBusy = [this] (int listenPlace, int wireIndex)
    {
        const auto wires = patcher->getWires (listenId (listenPlace));
        // A wire index outside the list counts as not busy, which keeps the lookup from reading
        // past the end of the vector.
        return juce::isPositiveAndBelow (wireIndex, static_cast<int> (wires.size()))
            && patcher->getTraffic().isWireBusy (wires[static_cast<size_t> (wireIndex)]);
    };

    // Nothing has flowed: everything looks as it always did.
    patcher->getTraffic().update();
    EXPECT_FALSE (wireBusy (0, 0));
    EXPECT_FALSE (listenBoxAt (0).isLampLit());
    EXPECT_EQ (listenBoxAt (0).getDatagramsPerSecond(), 0);

    constexpr int count = 20;
    // Each datagram is awaited before the next is sent, which keeps them apart and gives a refusal
    // time to come back. A refusal is reported at the following send: that of datagram 1 at send
    // 2, that of 19 at send 20. The one for 20 has no later send, so 19 failures are expected.
    for (int n = 0; n < count; ++n)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, "tick " + std::to_string (n)));
        ASSERT_TRUE (destination.receive (arrivalMs).has_value()) << n;
    }
    ASSERT_TRUE (settles ([&]
    {
        patcher->getTraffic().update();
        return sendBoxAt (1).getFailedSends() >= count - 1 && sendBoxAt (0).getDatagramsPerSecond() > 0;
    }));

    // All 20 fell within the last second: the rates count them.
    EXPECT_EQ (listenBoxAt (0).getDatagramsPerSecond(), count);
    EXPECT_EQ (sendBoxAt (0).getDatagramsPerSecond(), count);
    EXPECT_EQ (sendBoxAt (0).getFailedSends(), 0u);
    EXPECT_EQ (sendBoxAt (1).getFailedSends(), static_cast<std::uint64_t> (count - 1))
        << "every refusal but the last, which the system reports at the next send";
    EXPECT_EQ (sendBoxAt (2).getDatagramsPerSecond(), 0);

    EXPECT_TRUE (wireBusy (0, 0));
    EXPECT_TRUE (wireBusy (0, 1)) << "datagrams went down it, even if nobody took them";
    EXPECT_FALSE (wireBusy (1, 0));
    EXPECT_FALSE (listenBoxAt (1).isLampLit());
    EXPECT_FALSE (sendBoxAt (2).isLampLit());

    // The lamps go dark within about 150 ms, by their own timers.
    ASSERT_TRUE (settles ([&] { return ! listenBoxAt (0).isLampLit() && ! sendBoxAt (0).isLampLit(); }, 1000.0));

    // A busy wire is drawn lit, an idle one as always.
    const auto picture = patcher->createComponentSnapshot (patcher->getLocalBounds());
    // The middle between the two jack centres, { 128, 24 } in a listen box and { 12, 32 } in a
    // send box, is a point the wire runs through. The idle wire must show its exact colour there,
    // so moving a jack or changing the curve means changing this point.
    const auto middle = [this] (int listenIndex, int sendIndex)
    {
        const auto from = listenBoxAt (listenIndex).getPosition() + juce::Point<int> (128, 24);
        const auto to = sendBoxAt (sendIndex).getPosition() + juce::Point<int> (12, 32);
        return (from + to) / 2;
    };
    const auto busyColour = picture.getPixelAt (middle (0, 0).x, middle (0, 0).y);
    const auto idleColour = picture.getPixelAt (middle (1, 2).x, middle (1, 2).y);
    EXPECT_EQ (idleColour, juce::Colour (0xffb0b0ff)) << idleColour.toDisplayString (false);
    EXPECT_NE (busyColour, idleColour);
    EXPECT_GT (busyColour.getSaturation(), idleColour.getSaturation());
}

// Opens the monitor of a listen box, sends it one OSC message and checks the lines it makes of it.
// Opening switches the monitoring on in the engine and closing switches it off, and both are
// checked there.
TEST_F (PatcherTrafficTest, TheMonitorOfAListenBoxListsWhatArrivesThere)
{
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    wire (0, 0);

    auto* monitor = patcher->getTraffic().openMonitor (listenId (0));
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (patcher->getTraffic().openMonitor (listenId (0)), monitor) << "one monitor per port";
    EXPECT_TRUE (content->getPatchBay().isMonitoring (listenPortAt (*content, 0).id));

    // The length is given because the text contains zero bytes, at which the string would
    // otherwise end. OSC pads to multiples of four: "/quit" takes 8 bytes, ",i" takes 4 and the
    // number 7 takes 4, which makes the 16 bytes shown in the monitor's first line.
    const std::string quit ("/quit\0\0\0,i\0\0\0\0\0\x07", 16);
    ASSERT_TRUE (sender.sendTo (listenPort, quit));
    ASSERT_TRUE (destination.receive (arrivalMs).has_value());
    // Arrival at the peer does not mean that the monitor has the datagram yet, so the message loop
    // is run until it has counted it.
    ASSERT_TRUE (settles ([&] { return monitor->getNumDatagrams() == 1; }));
    ASSERT_EQ (monitor->getLines().size(), 2u);
    EXPECT_TRUE (monitor->getLines()[0].endsWith ("  127.0.0.1:" + juce::String (sender.port()) + "  16 bytes"))
        << monitor->getLines()[0];
    EXPECT_EQ (monitor->getLines()[1], "    /quit ,i 7");

    patcher->getTraffic().closeMonitor (listenId (0));
    EXPECT_EQ (patcher->getTraffic().getMonitor (listenId (0)), nullptr);
    EXPECT_FALSE (content->getPatchBay().isMonitoring (listenPortAt (*content, 0).id));
}

// One wire leads to a good address and one to an address that cannot be resolved. The bad one must
// show its reason without disturbing the other, and must recover when its address is corrected.
TEST_F (PatcherTrafficTest, ASendBoxThatCannotSendShowsWhyWholeAndBlanksAroundAnAddressGo)
{
    UdpPeer sender, good;
    patcher->addListenPort ("In", "0");
    patcher->addSendPort ("Good", "127.0.0.1", juce::String (good.port()));
    patcher->addSendPort ("Nowhere", "fe80::1%no-such-interface", "9");
    wire (0, 0);
    wire (0, 1);
    auto& bad = sendBoxAt (1);
    ASSERT_TRUE (settles ([&bad] { return bad.getProblem().isNotEmpty(); }));
    EXPECT_TRUE (bad.getProblem().contains ("\"fe80::1%no-such-interface\" cannot be resolved")) << bad.getProblem();
    EXPECT_EQ (label (bad, "addressLabel").getTooltip(), bad.getProblem()) << "the reason is shown whole";
    // The visible half of a send box's jack takes columns 0 to 11, so the outline is looked for at
    // x = 13 and not at the very edge as in a listen box.
    const auto outline = [&bad] { return bad.createComponentSnapshot (bad.getLocalBounds()).getPixelAt (13, 32); };
    EXPECT_GT (outline().getRed(), 2 * outline().getBlue()) << "a red outline";
    EXPECT_TRUE (sendBoxAt (0).getProblem().isEmpty());

    // The other wire of the same listen box keeps forwarding.
    ASSERT_TRUE (sender.sendTo (listenPortAt (*content, 0).boundPort, "still here"));
    const auto arrived = good.receive (arrivalMs);
    ASSERT_TRUE (arrived.has_value());
    EXPECT_EQ (arrived->bytes, "still here");

    // A trailing blank looks exactly like a good address: it is dropped as the edit is taken.
    type (label (bad, "addressLabel"), "127.0.0.1 ");
    EXPECT_EQ (bad.getAddress(), "127.0.0.1");
    // The blank must be gone in the thread's destination as well as in the box, since that is the
    // text that gets resolved. Index 1 is the second wire made, the one to this box.
    EXPECT_EQ (destinationsOf (0)[1].first, "127.0.0.1");
    EXPECT_TRUE (settles ([&bad] { return bad.getProblem().isEmpty(); }));
    EXPECT_LT (outline().getRed(), outline().getBlue()) << "the usual outline again";
}

// A wire's menu offers the addresses that reached its listen box: choosing one makes the wire
// pass it alone, choosing it again takes it out.
TEST_F (PatcherTrafficTest, AWiresMenuOffersTheAddressesItsListenBoxLearned)
{
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    wire (0, 0);
    const auto wireId = patcher->getWires (listenId (0))[0];

    // Turns a menu into plain texts, marking ticked and disabled items, so that its whole content
    // and order can be compared in one step.
    const auto itemsOf = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.add (it.getItem().text + (it.getItem().isTicked ? " (ticked)" : "") + (it.getItem().isEnabled ? "" : " (off)"));
        return items;
    };
    EXPECT_EQ (itemsOf (patcher->getMenus().learnedAddressesMenu (wireId)), juce::StringArray ("No address has come yet (off)"));

    // The lengths are given because of the zero bytes. "/highScore" is 10 bytes padded to 12, then
    // 4 for the type and 4 for the number: 20. The other address is 18 padded to 20, then 4 and 4:
    // 28.
    const std::string x ("/player/position/x\0\0,f\0\0\x3f\0\0\0", 28), score ("/highScore\0\0,i\0\0\0\0\0\x07", 20);
    for (const auto& message : { x, score })
    {
        ASSERT_TRUE (sender.sendTo (listenPort, message));
        ASSERT_TRUE (destination.receive (arrivalMs).has_value());
    }
    // The addresses stand in the order in which they came; sorted by name, "/highScore" would be
    // first.
    EXPECT_EQ (itemsOf (patcher->getMenus().learnedAddressesMenu (wireId)), juce::StringArray ({ "/player/position/x", "/highScore" }));

    ASSERT_TRUE (patcher->getMenus().passLearnedAddress (wireId, "/highScore"));
    EXPECT_EQ (patcher->getPatchBay().getWire (wireId)->route.patterns, juce::StringArray ("/highScore"));
    EXPECT_EQ (itemsOf (patcher->getMenus().learnedAddressesMenu (wireId)),
               juce::StringArray ({ "/player/position/x", "/highScore (ticked)" }));
    // The message to be held back is sent first, so if it got through it would be expected ahead
    // of the other and fail the comparison of the first datagram received.
    ASSERT_TRUE (sender.sendTo (listenPort, x));
    ASSERT_TRUE (sender.sendTo (listenPort, score));
    const auto passed = destination.receive (arrivalMs);
    ASSERT_TRUE (passed.has_value());
    EXPECT_EQ (passed->bytes, score);
    EXPECT_FALSE (destination.receive (200).has_value()) << "only /highScore passes";

    // The same call works as a switch: with the address already in the patterns it is taken out,
    // and the list is empty again.
    ASSERT_TRUE (patcher->getMenus().passLearnedAddress (wireId, "/highScore"));
    EXPECT_TRUE (patcher->getPatchBay().getWire (wireId)->route.patterns.isEmpty());
}

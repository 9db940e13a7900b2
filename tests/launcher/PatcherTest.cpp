// The patch bay in the launcher's real window: boxes added by its buttons and by the game list,
// wires dragged with the framework's mouse events, label edits, and what each of these does to
// the patch bay's engine, checked in its wires and with real datagrams.
#include "PatchBayView.h"
#include "PatcherFixture.h"
#include "UdpPeer.h"

#include <cmath>

namespace
{
    // Both are waits handed to UdpPeer::receive and drain. The long one bounds the wait for a
    // datagram that must come, so a slow machine does not fail the test; the short one is for
    // cases where nothing more should come.
    constexpr int arrivalMs = 2000;
    constexpr int quietMs = 200;

    // Gives one empty wire list per listen port, the same shape as connections(). Comparing the
    // two therefore checks the number of listen ports as well as the absence of wires.
    std::vector<std::vector<int>> noWires (int listenPorts)
    {
        return std::vector<std::vector<int>> (static_cast<size_t> (listenPorts));
    }
}

using PatcherTest = PatcherFixture;

// Presses both buttons in turn and compares each new box with its expected text, place and engine
// entry, then adds a launched game's boxes and presses the buttons once more to see that the
// default numbering went on from where it was.
TEST_F (PatcherTest, ButtonsAddBoxesWithDefaultNamesPortsAndPlaces)
{
    EXPECT_EQ (panelButton ("addListenPortButton").getButtonText(), "Add Listen Port");
    EXPECT_EQ (panelButton ("addSendPortButton").getButtonText(), "Add Send Port");
    EXPECT_EQ (panelButton ("addListenPortButton").getBounds(), juce::Rectangle<int> (8, panel->getHeight() - 32, 128, 24));
    EXPECT_EQ (panelButton ("addSendPortButton").getBounds(),
               juce::Rectangle<int> (panel->getWidth() - 136, panel->getHeight() - 32, 128, 24));

    // The presses alternate between the two kinds, so the checks below also show that each kind
    // counts its own numbers and its own rows.
    for (int n = 0; n < 3; ++n)
    {
        click (panelButton ("addListenPortButton"));
        click (panelButton ("addSendPortButton"));
    }
    ASSERT_EQ (patcher->getNumListenPorts(), 3);
    ASSERT_EQ (patcher->getNumSendPorts(), 3);
    ASSERT_EQ (numListenPorts (*content), 3);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        auto& listenBox = listenBoxAt (i);
        // A listen box is 48 high with a gap of 16, which gives the step of 64: the third one (i =
        // 2) stands at y = 136.
        EXPECT_EQ (listenBox.getBounds(), juce::Rectangle<int> (8, i * 64 + 8, 140, 48));
        EXPECT_EQ (label (listenBox, "gameLabel").getText(), "Game Name");
        EXPECT_EQ (label (listenBox, "portLabel").getText(), juce::String (10001 + i));
        EXPECT_EQ (listenPortAt (*content, i).port, 10001 + i);

        auto& sendBox = sendBoxAt (i);
        // Send boxes are 64 high and step by 80, so a listen box and a send box with the same
        // index are not level beyond the first. The x of width - 172 leaves 32 pixels to the right
        // of a box 140 wide.
        EXPECT_EQ (sendBox.getBounds(), juce::Rectangle<int> (patcher->getWidth() - 172, i * 80 + 8, 140, 64));
        EXPECT_EQ (label (sendBox, "gameLabel").getText(), "Game Name");
        EXPECT_EQ (label (sendBox, "addressLabel").getText(), "127.0.0.1");
        EXPECT_EQ (label (sendBox, "portLabel").getText(), juce::String (5678 + i));
        EXPECT_TRUE (destinationsOf (i).empty()) << "a send box is no destination until it is wired";
    }
    EXPECT_EQ (connections(), noWires (3));

    // A launched game adds its two boxes, unwired, without touching the default numbers.
    content->addGameToPatcher ("Blimmer", "7000", "192.168.1.9", "7001");
    ASSERT_EQ (patcher->getNumSendPorts(), 4);
    ASSERT_EQ (patcher->getNumListenPorts(), 4);
    const auto& gameSendBox = sendBoxAt (3);
    EXPECT_EQ (gameSendBox.getGameName(), "Blimmer");
    EXPECT_EQ (gameSendBox.getAddress(), "127.0.0.1") << "the game listens on this machine";
    EXPECT_EQ (gameSendBox.getPort(), 7000);
    EXPECT_EQ (listenBoxAt (3).getGameName(), "Blimmer");
    EXPECT_EQ (listenBoxAt (3).getPort(), 7001);
    EXPECT_EQ (listenBoxAt (3).getY(), 3 * 64 + 8);
    EXPECT_EQ (listenPortAt (*content, 3).port, 7001);
    EXPECT_EQ (connections(), noWires (4));
    EXPECT_TRUE (destinationsOf (3).empty());

    click (panelButton ("addListenPortButton"));
    click (panelButton ("addSendPortButton"));
    // Three presses used 10001 to 10003 and 5678 to 5680, so the fourth gives 10004 and 5681. The
    // index is 4 because the game's boxes took place 3 on both sides; numbering by place would
    // have given 10005 and 5682.
    EXPECT_EQ (listenBoxAt (4).getPort(), 10004);
    EXPECT_EQ (sendBoxAt (4).getPort(), 5681);
}

// Checks the size of the patch bay in its scrolling view: taller as boxes are added, wider as the
// window is, with the send boxes and their jacks moving along. The order matters, since the last
// step relies on the width reached before it.
TEST_F (PatcherTest, GrowsWithItsBoxesAndTheViewAndSendBoxesFollowTheRightEdge)
{
    // A juce::Viewport puts the component it shows inside a holder of its own, so the viewport is
    // the grandparent of the patch bay. The cast gives null if that nesting changes, and the
    // ASSERT stops the test before the pointer is used.
    auto* viewport = dynamic_cast<juce::Viewport*> (patcher->getParentComponent()->getParentComponent());
    ASSERT_NE (viewport, nullptr);
    EXPECT_EQ (viewport->getName(), "patchViewport");
    EXPECT_EQ (viewport->getBounds(), juce::Rectangle<int> (8, 8, panel->getWidth() - 16, panel->getHeight() - 48));
    EXPECT_GE (patcher->getWidth(), juce::jmax (574, viewport->getMaximumVisibleWidth()));
    EXPECT_GE (patcher->getHeight(), 339);

    // Listen boxes stand 64 apart; the sixth (at y = 328) needs a height of 400.
    const int startHeight = patcher->getHeight();
    // The expected height is the bottom of the newest box, n * 64 + 56, plus 24 to spare. The
    // fifth box (n = 4) asks for 336, still under the minimum of 339, so at the smallest start
    // height it takes the sixth to make the patch bay grow.
    for (int n = 0; n < 6; ++n)
    {
        // Free port numbers keep these boxes from being refused as already in use, which would
        // leave the height one step behind the loop.
        patcher->addListenPort ({}, juce::String (pickFreeUdpPort()));
        EXPECT_EQ (patcher->getHeight(), juce::jmax (startHeight, n * 64 + 80)) << n;
    }

    patcher->addSendPort ({}, {}, {});
    patcher->addSendPort ({}, {}, {});
    wire (0, 1);
    const int widthBefore = patcher->getWidth();
    // Before a resize the send boxes stand 172 from the right edge and afterwards 156, so they
    // move 16 pixels further than the width grows. Both distances are fixed here, and a change to
    // one does not imply the other.
    EXPECT_EQ (sendBoxAt (0).getX(), widthBefore - 172);
    EXPECT_EQ (sendBoxAt (1).getX(), widthBefore - 172);

    // A wider window widens the patch bay, and every send box moves to 156 from its right edge.
    window->setSize (window->getWidth() + 300, window->getHeight());
    const int widened = patcher->getWidth();
    ASSERT_GT (widened, widthBefore);
    EXPECT_GE (widened, viewport->getMaximumVisibleWidth()) << "fills the view";
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ (sendBoxAt (j).getPosition(), juce::Point<int> (patcher->getWidth() - 156, j * 80 + 8));

    // The wire follows its box: it still ends on the moved jack, and the model and thread agree.
    dragWire (0, sendJackOf (1));
    EXPECT_EQ (connections()[0], (std::vector<int> { 1, 1 }));
    EXPECT_EQ (destinationsOf (0), (Destinations { destinationOf (1), destinationOf (1) }));

    // It never shrinks.
    window->setSize (window->getWidth() - 300, window->getHeight());
    EXPECT_EQ (patcher->getWidth(), widened);
}

// A port counts as in use here when another listen box has it. A port held by a socket outside the
// patch bay is a different case: that box is added and shows the failure, as the last test in this
// file checks.
TEST_F (PatcherTest, AListenPortAlreadyInUseAddsNoBoxSoEachBoxKeepsItsThread)
{
    const auto gameSendPort = juce::String (pickFreeUdpPort());
    // The same game is added twice. Its send box may repeat, as several boxes may send to one
    // place, but the second listen box would need the port the first one has, so the result is two
    // send boxes, one listen box and one alert.
    content->addGameToPatcher ("Blimmer", "9000", "127.0.0.1", gameSendPort);
    content->addGameToPatcher ("Blimmer", "9000", "127.0.0.1", gameSendPort);

    EXPECT_EQ (patcher->getNumSendPorts(), 2);
    EXPECT_EQ (patcher->getNumListenPorts(), 1);
    EXPECT_EQ (numListenPorts (*content), 1);
    EXPECT_EQ (connections(), noWires (1));
    EXPECT_EQ (countAlertWindows ("Cannot create port"), 1);
    dismissAlertWindows();

    // A default number that is taken is used up: the next press takes the next number.
    content->addGameToPatcher ("Other", "9001", "127.0.0.1", "10001");
    click (panelButton ("addListenPortButton"));
    EXPECT_EQ (countAlertWindows ("Cannot create port"), 1);
    click (panelButton ("addListenPortButton"));
    ASSERT_EQ (patcher->getNumListenPorts(), 3);
    ASSERT_EQ (numListenPorts (*content), 3);
    // Box i and engine port i must stay paired after a refusal. A refused box that left a trace on
    // one side would shift the places after it, and an edit would then reach the wrong port.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (listenPortAt (*content, i).port, listenBoxAt (i).getPort()) << i;
    EXPECT_EQ (listenBoxAt (2).getPort(), 10002);
    // The refused press leaves no empty row: the third box stands at y = 136, directly below the
    // second.
    EXPECT_EQ (listenBoxAt (2).getY(), 2 * 64 + 8);
}

// Drops a wire at offsets around a jack and checks the outcome in the model, in the thread's
// destinations and with a real datagram. Each round must start without wires, so a wire that was
// plugged in is taken out again at the end.
TEST_F (PatcherTest, AWireDroppedWithinThirteenPixelsOfASendJackIsPluggedIn)
{
    // The distance is cut to whole pixels before it is compared with 13. The pair { 13, 5 } tells
    // this apart from comparing squares: 169 + 25 = 194 is more than 13 * 13 = 169, yet the root,
    // 13.93, is cut to 13 and the wire goes in.
    const struct { int dx, dy; bool plugged; } drops[] = {
        { 0, 0, true },
        { 13, 0, true },
        { 0, -13, true },
        { 9, 10, true },    // 13.45 pixels
        { 13, 5, true },    // 13.93: what counts is the whole pixels, rounded down
        { 14, 0, false },
        { -14, 0, false },
        { 10, 10, false },  // 14.14
        { 0, 14, false },
    };

    UdpPeer sender, destination;
    patcher->addListenPort ("Source", juce::String (pickFreeUdpPort()));
    // This box is added first so that the target has index 1. A drop that wired the first box
    // whatever its position would show up in the wire list.
    patcher->addSendPort ("Elsewhere", "127.0.0.1", "9");
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    const auto listenPort = listenPortAt (*content, 0).boundPort;
    ASSERT_NE (listenPort, 0);

    for (const auto& drop : drops)
    {
        SCOPED_TRACE (juce::String (drop.dx) + ", " + juce::String (drop.dy));
        dragWire (0, sendJackOf (1) + juce::Point<int> (drop.dx, drop.dy));
        EXPECT_EQ (patcher->getGesture().getFrom(), PatchBay::noId) << "the release ends the gesture";

        const auto expectedWires = drop.plugged ? std::vector<int> { 1 } : std::vector<int> {};
        EXPECT_EQ (connections()[0], expectedWires);
        EXPECT_EQ (destinationsOf (0), drop.plugged ? Destinations { destinationOf (1) } : Destinations {});

        ASSERT_TRUE (sender.sendTo (listenPort, "probe"));
        const auto got = destination.receive (drop.plugged ? arrivalMs : quietMs);
        EXPECT_EQ (got.has_value(), drop.plugged);

        // Unplug by picking the wire up at its jack and dropping it on empty ground.
        if (drop.plugged)
        {
            // Constructing a Gesture is the press, in coordinates of the given component, while
            // dragTo and releaseAt take coordinates of the patch bay. The press is 6 pixels left
            // of the jack's centre, inside the half that answers.
            Gesture pickUp (sendBoxAt (1), sendJack - juce::Point<int> (6, 0));
            pickUp.dragTo ({ 300, 250 });
            pickUp.releaseAt ({ 300, 250 });
        }
        // These two are ASSERTs because a wire left over would make the next round start from a
        // wrong state and fail for a reason of its own.
        ASSERT_EQ (connections(), noWires (1));
        ASSERT_TRUE (destinationsOf (0).empty());
    }
}

// Presses just inside and just outside the area of each jack that answers, first on a listen box
// and then on a wired send box, and reads the gesture before the release clears it.
TEST_F (PatcherTest, JacksAnswerOnlyOnTheirVisibleHalf)
{
    patcher->addListenPort ({}, juce::String (pickFreeUdpPort()));
    patcher->addSendPort ({}, {}, {});
    auto& listenBox = listenBoxAt (0);

    // The listen box is 140 wide, so 139 is its last column. The points show that the jack answers
    // from x = 129 on and for y from 13 to 35: one pixel further left, up or down starts nothing.
    // The hits at { 139, 13 } and { 139, 35 } lie at the corners, so the area is a rectangle, not
    // a disc.
    const struct { juce::Point<int> press; bool starts; } presses[] = {
        { { 129, 24 }, true }, { { 139, 13 }, true }, { { 139, 35 }, true },
        { { 128, 24 }, false }, { { 134, 12 }, false }, { { 134, 36 }, false }, { { 60, 30 }, false },
    };
    for (const auto& press : presses)
    {
        SCOPED_TRACE (press.press.toString());
        Gesture gesture (listenBox, press.press);
        EXPECT_EQ (patcher->getGesture().getFrom(), press.starts ? listenId (0) : PatchBay::noId);
        gesture.releaseAt ({ 400, 300 });
        EXPECT_EQ (patcher->getGesture().getFrom(), PatchBay::noId);
    }

    // The send jack: only boxes with a wire start a gesture there.
    wire (0, 0);
    // The mirror image at the left edge: x from 0 to 11 and y from 21 to 43 pick the wire up,
    // again 23 rows high. The wire made above is needed, since without one even the right points
    // would pick nothing up.
    const struct { juce::Point<int> press; bool picksUp; } sendPresses[] = {
        { { 12, 32 }, false }, { { 6, 20 }, false }, { { 6, 44 }, false }, { { 11, 21 }, true }, { { 0, 43 }, true },
    };
    for (const auto& press : sendPresses)
    {
        SCOPED_TRACE (press.press.toString());
        Gesture gesture (sendBoxAt (0), press.press);
        EXPECT_EQ (patcher->getGesture().getPickedUpAt(), press.picksUp ? sendId (0) : PatchBay::noId);
        // Released where it was, a picked-up wire goes back in.
        gesture.releaseAt (sendJackOf (0));
        EXPECT_EQ (connections()[0], std::vector<int> { 0 });
        EXPECT_EQ (destinationsOf (0), Destinations { destinationOf (0) });
    }
}

// Several listen ports share each send box here, so a press on a send jack has more than one wire
// to choose from. The choice goes by the order of the listen ports, not by which wire was made
// last.
TEST_F (PatcherTest, PickingUpAtASendJackTakesTheWireOfTheFirstListenPort)
{
    UdpPeer sender, first, second;
    for (int i = 0; i < 3; ++i)
        patcher->addListenPort ("Source " + juce::String (i), juce::String (pickFreeUdpPort()));
    patcher->addSendPort ("First", "127.0.0.1", juce::String (first.port()));
    patcher->addSendPort ("Second", "127.0.0.1", juce::String (second.port()));

    // A wire list keeps the order in which wires were made, not the order of the boxes: listen
    // port 0 is wired to box 1 first, so its list is { 1, 0 }. The thread's destinations must have
    // the same order.
    wire (0, 1);
    wire (0, 0);
    wire (1, 1);
    wire (2, 0);
    ASSERT_EQ (connections(), (std::vector<std::vector<int>> { { 1, 0 }, { 1 }, { 0 } }));
    ASSERT_EQ (destinationsOf (0), (Destinations { destinationOf (1), destinationOf (0) }));
    ASSERT_EQ (destinationsOf (2), Destinations { destinationOf (0) });

    // The press takes the wire off the model; the thread keeps it until the drop.
    Gesture pickUp (sendBoxAt (0), { 5, 32 });
    EXPECT_EQ (patcher->getGesture().getFrom(), listenId (0));
    EXPECT_EQ (patcher->getGesture().getPickedUpAt(), sendId (0));
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1 }, { 1 }, { 0 } }));
    // There are still two destinations while the model has one wire, so until the release the two
    // sides differ on purpose. Comparing them in the middle of a gesture would give a false alarm.
    EXPECT_EQ (destinationsOf (0).size(), 2u);
    pickUp.dragTo ({ 250, 200 });
    pickUp.releaseAt ({ 250, 200 });

    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1 }, { 1 }, { 0 } }));
    EXPECT_EQ (destinationsOf (0), Destinations { destinationOf (1) });
    EXPECT_EQ (destinationsOf (1), Destinations { destinationOf (1) });
    EXPECT_EQ (destinationsOf (2), Destinations { destinationOf (0) });

    // Datagrams follow the wires that are left.
    ASSERT_TRUE (sender.sendTo (listenPortAt (*content, 0).boundPort, "from listen port 0"));
    const auto atSecond = second.receive (arrivalMs);
    ASSERT_TRUE (atSecond.has_value());
    EXPECT_EQ (atSecond->bytes, "from listen port 0");
    EXPECT_FALSE (first.receive (quietMs).has_value()) << "listen port 0 lost its wire to the first box";
    // Box 0 still has the wire from listen port 2. The datagram shows that taking one wire off a
    // jack leaves the others on that jack working.
    ASSERT_TRUE (sender.sendTo (listenPortAt (*content, 2).boundPort, "from listen port 2"));
    const auto atFirst = first.receive (arrivalMs);
    ASSERT_TRUE (atFirst.has_value());
    EXPECT_EQ (atFirst->bytes, "from listen port 2");

    // Picked up and dropped back on the same jack, a wire goes to the end of its list, in the
    // model and in the thread alike.
    wire (0, 0);
    Gesture again (sendBoxAt (1), { 5, 32 });
    EXPECT_EQ (patcher->getGesture().getFrom(), listenId (0));
    again.dragTo (sendJackOf (1) + juce::Point<int> (3, 3));
    again.releaseAt (sendJackOf (1) + juce::Point<int> (3, 3));
    EXPECT_EQ (connections()[0], (std::vector<int> { 0, 1 }));
    EXPECT_EQ (destinationsOf (0), (Destinations { destinationOf (0), destinationOf (1) }));
}

// Asks the canvas which wire lies under a point before, during and after a wire is moved. The same
// point is asked at each stage, so an answer remembered from an earlier stage would show.
TEST_F (PatcherTest, AWireIsFoundUnderAPointOnlyWhileItIsDrawnThere)
{
    patcher->addListenPort ({}, juce::String (pickFreeUdpPort()));
    patcher->addSendPort ({}, {}, {});
    patcher->addSendPort ({}, {}, {});
    wire (0, 0);
    auto& canvas = patcher->getCanvas();
    const auto first = patcher->getWires (listenId (0)).at (0);
    const auto onFirst = canvas.getWireHandle (first);
    // The miss, 20 pixels below the handle, is asked before the hit, so an answer kept from the
    // previous question regardless of the point would fail on the next line.
    EXPECT_EQ (canvas.wireAt (onFirst + juce::Point<float> (0.0f, 20.0f)), PatchBay::noId);
    EXPECT_EQ (canvas.wireAt (onFirst), first);
    EXPECT_EQ (canvas.wireAt (onFirst), first) << "asked again, as a tooltip asks while the pointer rests";

    // Picked up, the wire is not there; carried to the other jack, it is found on its new curve only.
    Gesture carry (sendBoxAt (0), { 5, 32 });
    EXPECT_EQ (canvas.wireAt (onFirst), PatchBay::noId);
    carry.dragTo (sendJackOf (1));
    carry.releaseAt (sendJackOf (1));
    ASSERT_EQ (connections(), (std::vector<std::vector<int>> { { 1 } }));
    // The wire is looked up again after the drop instead of using the earlier id, so the test does
    // not depend on whether a wire keeps its id when it is carried to another jack.
    const auto moved = patcher->getWires (listenId (0)).at (0);
    EXPECT_EQ (canvas.wireAt (onFirst), PatchBay::noId);
    EXPECT_EQ (canvas.wireAt (canvas.getWireHandle (moved)), moved);
}

// Two gestures that start nothing are ended on jacks where a carried wire would be plugged in, so
// a wrongly started gesture would leave an extra wire behind.
TEST_F (PatcherTest, AClickOnAnUnwiredSendJackDoesNothingUntilTheNextPress)
{
    patcher->addListenPort ({}, juce::String (pickFreeUdpPort()));
    patcher->addSendPort ({}, {}, {});
    patcher->addSendPort ({}, {}, {});
    wire (0, 1);

    // The point is inside the part of the jack that answers, so the press has no effect for one
    // reason alone: this box has no wire, the only one being on box 1.
    Gesture click (sendBoxAt (0), { 6, 32 });
    EXPECT_EQ (patcher->getGesture().getFrom(), PatchBay::noId);
    EXPECT_EQ (patcher->getGesture().getPickedUpAt(), PatchBay::noId);
    // Released on a jack that would take a wire: there is none to take.
    click.dragTo (sendJackOf (1));
    click.releaseAt (sendJackOf (1));
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1 } }));
    EXPECT_EQ (destinationsOf (0), Destinations { destinationOf (1) });

    // Nor does a release on a box that was pressed away from its jack.
    Gesture elsewhere (listenBoxAt (0), { 40, 30 });
    elsewhere.releaseAt (sendJackOf (0));
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1 } }));
    EXPECT_EQ (destinationsOf (0), Destinations { destinationOf (1) });
}

// Edits one send box while two listen ports are wired to it and to another box, and checks after
// each edit that the matching entry in each thread changed in place and the others did not.
TEST_F (PatcherTest, EditingASendBoxChangesExactlyTheDestinationsWiredToIt)
{
    UdpPeer sender, oldPeer, newPeer, otherPeer;
    patcher->addListenPort ("A", juce::String (pickFreeUdpPort()));
    patcher->addListenPort ("B", juce::String (pickFreeUdpPort()));
    patcher->addSendPort ("Edited", "127.0.0.1", juce::String (oldPeer.port()));
    patcher->addSendPort ("Other", "127.0.0.1", juce::String (otherPeer.port()));

    // The edited box is the second destination of listen port 0 and the first of listen port 1.
    wire (0, 1);
    wire (0, 0);
    wire (1, 0);
    wire (1, 1);
    const auto other = destinationOf (1);

    edit (label (sendBoxAt (0), "addressLabel"), "localhost");
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1, 0 }, { 0, 1 } }));
    const std::pair<juce::String, std::uint16_t> edited { "localhost", oldPeer.port() };
    EXPECT_EQ (destinationsOf (0), (Destinations { other, edited }));
    EXPECT_EQ (destinationsOf (1), (Destinations { edited, other }));

    edit (label (sendBoxAt (0), "portLabel"), juce::String (newPeer.port()));
    const std::pair<juce::String, std::uint16_t> moved { "localhost", newPeer.port() };
    EXPECT_EQ (destinationsOf (0), (Destinations { other, moved }));
    EXPECT_EQ (destinationsOf (1), (Destinations { moved, other }));

    // Renaming the game changes nothing in the threads.
    edit (label (sendBoxAt (0), "gameLabel"), "Renamed");
    EXPECT_EQ (destinationsOf (0), (Destinations { other, moved }));

    for (int i = 0; i < 2; ++i)
    {
        const auto text = "through listen port " + std::to_string (i);
        ASSERT_TRUE (sender.sendTo (listenPortAt (*content, i).boundPort, text));
        const auto atNew = newPeer.receive (arrivalMs);
        const auto atOther = otherPeer.receive (arrivalMs);
        ASSERT_TRUE (atNew.has_value() && atOther.has_value());
        EXPECT_EQ (atNew->bytes, text);
        EXPECT_EQ (atOther->bytes, text);
    }
    // One wait after both rounds is enough: anything either listen port had still sent to the
    // former port would be waiting in this socket.
    EXPECT_FALSE (oldPeer.receive (quietMs).has_value());

    // A port text that is not a number is refused, and the destination stays.
    type (label (sendBoxAt (1), "portLabel"), "none");
    EXPECT_EQ (label (sendBoxAt (1), "portLabel").getText(), juce::String (otherPeer.port()));
    EXPECT_EQ (destinationsOf (1), (Destinations { moved, other }));
    EXPECT_EQ (countAlertWindows ("Not a port"), 1);
}

// Enters each bad text into both boxes and expects one alert that names the box and the text, the
// old text back in the label, and an engine that has not changed.
TEST_F (PatcherTest, APortTextThatIsNoPortIsRefusedNamingTheBoxAndTheBoxKeepsItsPort)
{
    UdpPeer sender, peer;
    const auto listenPort = pickFreeUdpPort();
    patcher->addListenPort ("Stage", juce::String (listenPort));
    patcher->addSendPort ("Speaker", "127.0.0.1", juce::String (peer.port()));
    wire (0, 0);
    auto& listenLabel = label (listenBoxAt (0), "portLabel");
    auto& sendLabel = label (sendBoxAt (0), "portLabel");

    const struct
    {
        const char* text;
        bool onListenBox;  // refused there too; a listen box takes 0 as "any port"
    } refusedTexts[] = {
        { "70000", true }, { "65536", true }, { "-1", true }, { "abc", true }, { "80x", true }, { "0", false },
    };
    for (const auto& refused : refusedTexts)
    {
        SCOPED_TRACE (refused.text);
        const struct
        {
            juce::Label& label;
            const char* boxName;
            juce::String kept;
            bool refuses;
        } boxes[] = { { listenLabel, "Stage", juce::String (listenPort), refused.onListenBox },
                      { sendLabel, "Speaker", juce::String (peer.port()), true } };
        for (const auto& box : boxes)
        {
            if (! box.refuses)
                continue;
            type (box.label, refused.text);
            // The alerts are dismissed at the end of each round, so exactly one message here means
            // one from this entry and not one left from the round before.
            const auto messages = alertMessages ("Not a port");
            ASSERT_EQ (messages.size(), 1) << box.boxName;
            EXPECT_TRUE (messages[0].contains ("\"" + juce::String (box.boxName) + "\"")) << messages[0];
            EXPECT_TRUE (messages[0].contains ("\"" + juce::String (refused.text) + "\"")) << messages[0];
            EXPECT_EQ (box.label.getText(), box.kept) << "the old text is back";
            dismissAlertWindows();
        }
        EXPECT_EQ (listenPortAt (*content, 0).boundPort, listenPort);
        EXPECT_EQ (destinationsOf (0), (Destinations { { "127.0.0.1", peer.port() } }));
    }
    ASSERT_TRUE (sender.sendTo (listenPort, "still forwarded"));
    const auto arrived = peer.receive (arrivalMs);
    ASSERT_TRUE (arrived.has_value());
    EXPECT_EQ (arrived->bytes, "still forwarded");

    // Neither the buttons' path nor the game list adds a box for such a text.
    EXPECT_FALSE (patcher->addListenPort ("Too high", "70000"));
    EXPECT_FALSE (patcher->addSendPort ("Nowhere", "127.0.0.1", "0"));
    EXPECT_EQ (patcher->getNumListenPorts(), 1);
    EXPECT_EQ (patcher->getNumSendPorts(), 1);
    EXPECT_EQ (countAlertWindows ("Not a port"), 2);
}

// Binding to port 0 lets the system choose a free port. Two boxes may therefore both ask for 0,
// and the check for a number already in use must leave it out.
TEST_F (PatcherTest, ListenBoxesOnPortZeroEachGetAPortAndSayWhich)
{
    ASSERT_TRUE (patcher->addListenPort ("First", "0"));
    ASSERT_TRUE (patcher->addListenPort ("Second", "0")) << "port 0 is never already in use";
    EXPECT_EQ (countAlertWindows ("Cannot create port"), 0);
    for (int i = 0; i < 2; ++i)
    {
        // boundPort is the number the socket really got, not the 0 that was asked for. A sender
        // needs that number, so the tooltip has to contain it.
        const auto bound = listenPortAt (*content, i).boundPort;
        EXPECT_NE (bound, 0);
        const auto tooltip = label (listenBoxAt (i), "portLabel").getTooltip();
        EXPECT_TRUE (tooltip.contains (juce::String (bound))) << tooltip;
    }
    EXPECT_NE (listenPortAt (*content, 0).boundPort, listenPortAt (*content, 1).boundPort);
}

// Both send boxes have the same address and port, so their destinations cannot be told apart by
// value. Edits and removals must find the right one by its wire.
TEST_F (PatcherTest, TwoWiresToTheSameDestinationAreEditedAndUnwiredOneAtATime)
{
    UdpPeer sender, first, second;
    patcher->addListenPort ("Game", juce::String (pickFreeUdpPort()));
    patcher->addSendPort ("One", "127.0.0.1", juce::String (first.port()));
    patcher->addSendPort ("Two", "127.0.0.1", juce::String (first.port()));
    wire (0, 0);
    wire (0, 1);
    const auto port = listenPortAt (*content, 0).boundPort;

    // The second box is moved: the second wire follows it, the first stays where it was.
    edit (label (sendBoxAt (1), "portLabel"), juce::String (second.port()));
    EXPECT_EQ (destinationsOf (0), (Destinations { { "127.0.0.1", first.port() }, { "127.0.0.1", second.port() } }));
    ASSERT_TRUE (sender.sendTo (port, "to both"));
    EXPECT_EQ (first.drain (quietMs), 1);
    EXPECT_EQ (second.drain (quietMs), 1);

    // Both boxes at the same place again, then the wire of the first one is taken away: exactly
    // that wire goes, whatever the other has in common with it.
    edit (label (sendBoxAt (1), "portLabel"), juce::String (first.port()));
    edit (label (sendBoxAt (1), "gameLabel"), "Kept");
    Gesture pickUp (sendBoxAt (0), { 6, 32 });
    pickUp.releaseAt ({ 300, 300 });
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1 } }));
    const auto& kept = content->getPatchBay();
    ASSERT_EQ (listenPortAt (*content, 0).wires.size(), 1u);
    // destinationsOf would look the same whichever wire had gone, as both boxes again point to one
    // place. The remaining wire is therefore followed to its send port in the model, and the name
    // given above identifies it.
    EXPECT_EQ (kept.getSendPort (kept.getWire (listenPortAt (*content, 0).wires[0])->send)->name, "Kept");
    ASSERT_TRUE (sender.sendTo (port, "to one"));
    // A second wire left in the thread would deliver a second copy to the same peer, so the count
    // of one shows that the thread dropped its entry too.
    EXPECT_EQ (first.drain (quietMs), 1);
}

// Moves a wired listen box to a new port, back again, and then renames it, sending a datagram
// after each step to see which socket the thread reads from.
TEST_F (PatcherTest, EditingAWiredListenBoxRebindsForANewPortOnlyAndKeepsItsWire)
{
    UdpPeer sender, destination;
    patcher->addListenPort ("Game", juce::String (pickFreeUdpPort()));
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    wire (0, 0);
    auto& listenBox = listenBoxAt (0);
    const auto oldPort = listenPortAt (*content, 0).boundPort;
    ASSERT_TRUE (sender.sendTo (oldPort, "before the edit"));
    ASSERT_TRUE (destination.receive (arrivalMs).has_value());

    // A new number while the port is wired, and so waited on: the same wire forwards from it.
    const auto newPort = pickFreeUdpPort();
    edit (label (listenBox, "portLabel"), juce::String (newPort));
    EXPECT_TRUE (listenBox.isListening()) << label (listenBox, "portLabel").getTooltip();
    EXPECT_EQ (listenPortAt (*content, 0).boundPort, newPort);
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 0 } }));
    // The old port is sent to first. If it were still listened on, its text would be expected
    // ahead of the other one, and the check of the first datagram received would fail.
    ASSERT_TRUE (sender.sendTo (oldPort, "to the old port"));
    ASSERT_TRUE (sender.sendTo (newPort, "to the new port"));
    const auto got = destination.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, "to the new port");

    // Back to the old number: binding it again must not find it still held.
    edit (label (listenBox, "portLabel"), juce::String (oldPort));
    EXPECT_TRUE (listenBox.isListening()) << label (listenBox, "portLabel").getTooltip();
    ASSERT_TRUE (sender.sendTo (oldPort, "to the old port again"));
    const auto back = destination.receive (arrivalMs);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->bytes, "to the old port again");

    // A new name leaves the socket alone: same port, same wire, forwarding as before.
    edit (label (listenBox, "gameLabel"), "Renamed Game");
    EXPECT_EQ (listenPortAt (*content, 0).name, "Renamed Game");
    EXPECT_EQ (listenPortAt (*content, 0).boundPort, oldPort);
    ASSERT_TRUE (sender.sendTo (oldPort, "after the rename"));
    const auto after = destination.receive (arrivalMs);
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->bytes, "after the rename");
    // Nothing may be left over: a late datagram from the abandoned port or a second copy through a
    // doubled wire would turn up here.
    EXPECT_FALSE (destination.receive (quietMs).has_value());
}

// Asks for a port that another socket holds. The box is added all the same, so that the user can
// correct the number in place, and it shows the failure in its tooltip, its outline and an alert.
TEST_F (PatcherTest, AListenBoxWhosePortCannotBeBoundShowsItUntilAFreePortIsSet)
{
    UdpPeer holder;  // has the port the user asks for
    patcher->addListenPort ("Game", juce::String (holder.port()));
    ASSERT_EQ (patcher->getNumListenPorts(), 1) << "the box still gets its thread";
    auto& listenBox = listenBoxAt (0);
    EXPECT_FALSE (listenBox.isListening());
    const auto tooltip = [&listenBox] { return label (listenBox, "portLabel").getTooltip(); };
    EXPECT_TRUE (tooltip().startsWith ("Port " + juce::String (holder.port()) + " cannot be listened on: ")) << tooltip();
    // Takes a fresh picture at each call, so the same lambda serves before and after the edit. The
    // pixel { 1, 24 } is on the left edge at half the height of 48, away from the jack on the
    // right.
    const auto outline = [&listenBox] { return listenBox.createComponentSnapshot (listenBox.getLocalBounds()).getPixelAt (1, 24); };
    EXPECT_GT (outline().getRed(), 2 * outline().getBlue()) << "a red outline";
    EXPECT_EQ (countAlertWindows ("Cannot listen on port"), 1);
    dismissAlertWindows();

    // Setting a free port must clear each sign of the failure, the listening state, the tooltip
    // and the outline, without adding the box again.
    edit (label (listenBox, "portLabel"), juce::String (pickFreeUdpPort()));
    EXPECT_TRUE (listenBox.isListening());
    EXPECT_TRUE (tooltip().isEmpty());
    EXPECT_LT (outline().getRed(), outline().getBlue()) << "the usual outline again";
}

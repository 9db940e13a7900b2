// Saved patches in the launcher's real window: saved, reopened into a fresh launcher and
// forwarding again byte for byte; opened after boxes already there; refused whole, with a message,
// when the file is damaged or names a port in use; and given to the real program with --patch.
#include "PatchBayView.h"
#include "PatcherFixture.h"
#include "LoopbackSocket.h"
#include "UdpPeer.h"

namespace
{
    // arrivalMs bounds the wait for a datagram that has to come; quietMs is the wait used to show
    // that none comes.
    constexpr int arrivalMs = 2000;
    constexpr int quietMs = 200;

    // TemporaryFile only picks an unused path; createDirectory turns that path into a folder, so
    // the tests can give the files in it names of their own, such as one with a space.
    struct TemporaryFolder
    {
        TemporaryFolder() { folder.getFile().createDirectory(); }
        juce::File file (const juce::String& name) const { return folder.getFile().getChildFile (name); }
        juce::TemporaryFile folder;
    };

    /** A datagram with every byte value in it, zeros included. */
    std::string everyByte (char first)
    {
        // The leading character tells one datagram from another, so everyByte ('a') and everyByte
        // ('b') differ although the 256 bytes after it are the same. The result is 257 bytes long.
        std::string bytes (1, first);
        // The counter is an int because it has to reach 256 to end the loop, which an eight-bit
        // type cannot.
        for (int value = 0; value < 256; ++value)
            bytes.push_back (static_cast<char> (value));
        return bytes;
    }

    // Wraps the elements in the XML declaration and the root element. The listen and send numbers
    // of a Wire in the body count the file's own boxes from 0, not the boxes of the window it is
    // opened into.
    juce::String patchXml (const juce::String& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VARDENPatch version=\"1\">\n" + body + "</VARDENPatch>\n";
    }
}

// Adds to the fixture a comparable picture of the whole patch bay and a way to start again with a
// new window within one test.
class PatcherPatchTest : public PatcherFixture
{
protected:
    /** What the patch bay holds, from the boxes to the threads' destinations. */
    struct Snapshot
    {
        juce::String xml;
        // One entry per listen box: the indexes of the send boxes it is wired to, in the order the
        // wires were made.
        std::vector<std::vector<int>> connections;
        // One entry per listen port, in the same order as listenPorts, because snapshot fills both
        // in one loop.
        std::vector<Destinations> destinations;
        std::vector<std::uint16_t> listenPorts;

        // All four parts have to agree, so a patch that saves to the same text but forwards
        // elsewhere or listens on another port still counts as changed.
        bool operator== (const Snapshot& other) const
        {
            return xml == other.xml && connections == other.connections && destinations == other.destinations
                && listenPorts == other.listenPorts;
        }
    };

    Snapshot snapshot() const
    {
        // The text and the connections are read from the patcher; the two empty lists are filled
        // below from the launcher's content, one entry per listen port.
        Snapshot s { PatchFile::toXml (patcher->getPatch()), connections(), {}, {} };
        for (int i = 0; i < numListenPorts (*content); ++i)
        {
            s.destinations.push_back (destinationsOf (i));
            s.listenPorts.push_back (listenPortAt (*content, i).port);
        }
        return s;
    }

    /** A fresh launcher window in place of the one the test had. */
    void reopenWindow()
    {
        // The old window has to go before SetUp makes the new one: the tests reopen files that
        // name the same ports, and a port still listened on is refused. Box references taken
        // before this call must not be used after it.
        window.reset();
        dismissAlertWindows();
        SetUp();
    }
};

// Wires two listen boxes to two send boxes, saves, and compares the snapshot across a change of
// window before any datagram is sent, so a failure shows whether opening or forwarding went wrong.
TEST_F (PatcherPatchTest, ASavedPatchReopenedInAFreshLauncherForwardsByteForByte)
{
    UdpPeer sender, first, second;
    const auto listen0 = pickFreeUdpPort();
    const auto listen1 = pickFreeUdpPort();
    // Each port is picked on its own, so the same number could come back twice; the second box
    // would then be refused for a reason this test is not about.
    ASSERT_NE (listen0, listen1);
    ASSERT_TRUE (patcher->addListenPort ("Blimmer", juce::String (listen0)));
    ASSERT_TRUE (patcher->addListenPort ("Stage", juce::String (listen1)));
    patcher->addSendPort ("First", "127.0.0.1", juce::String (first.port()));
    patcher->addSendPort ("Second", "127.0.0.1", juce::String (second.port()));
    // Send box 1 is wired before send box 0 on purpose: the connections of listen box 0 must read
    // { 1, 0 } after reopening, which a file that sorted its wires would not give.
    wire (0, 1);
    wire (0, 0);
    wire (1, 1);
    const auto saved = snapshot();

    TemporaryFolder folder;
    const auto file = folder.file ("stage.vardenpatch");
    ASSERT_TRUE (panel->savePatch (file));
    EXPECT_EQ (countAlertWindows ("Cannot save patch"), 0);

    reopenWindow();
    ASSERT_EQ (patcher->getNumListenPorts(), 0);
    ASSERT_TRUE (panel->openPatch (file));
    EXPECT_EQ (countAlertWindows ("Cannot open patch"), 0);
    EXPECT_TRUE (snapshot() == saved) << "reopened:\n" << snapshot().xml << "\nsaved:\n" << saved.xml;
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 1, 0 }, { 1 } }));
    // The first listen box is at y 8, so 72 puts the second one a step of 64 below it.
    EXPECT_EQ (listenBoxAt (1).getY(), 72) << "boxes go where the buttons would put them";

    // Listen port 0 feeds both destinations, the second-wired first; listen port 1 feeds one.
    const auto bytes0 = everyByte ('a');
    const auto bytes1 = everyByte ('b');
    ASSERT_TRUE (sender.sendTo (listen0, bytes0));
    auto got = second.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, bytes0);
    got = first.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, bytes0);

    // These bytes start with 'b', so a stray second copy of the first datagram would not pass for
    // this one.
    ASSERT_TRUE (sender.sendTo (listen1, bytes1));
    got = second.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, bytes1);
    // The first destination is wired from listen port 0 alone, so nothing sent to listen port 1
    // may reach it.
    EXPECT_FALSE (first.receive (quietMs).has_value());
}

// The file's wire joins its own listen box 0 to its own send box 0. With one box of each kind
// already there, both numbers have to move up by one, so the wire must end up as 1 to 1 and the
// old wire stay 0 to 0.
TEST_F (PatcherPatchTest, OpeningAddsAfterTheBoxesAlreadyThere)
{
    UdpPeer sender, destination;
    click (panelButton ("addListenPortButton"));
    click (panelButton ("addSendPortButton"));
    wire (0, 0);
    const auto listenPort = pickFreeUdpPort();
    TemporaryFolder folder;
    const auto file = folder.file ("added.vardenpatch");
    ASSERT_TRUE (file.replaceWithText (patchXml (
        "  <ListenPort name=\"Added\" port=\"" + juce::String (listenPort) + "\"/>\n"
        "  <SendPort name=\"Peer\" address=\"127.0.0.1\" port=\"" + juce::String (destination.port()) + "\"/>\n"
        "  <Wire listen=\"0\" send=\"0\"/>\n")));

    ASSERT_TRUE (panel->openPatch (file));
    ASSERT_EQ (patcher->getNumListenPorts(), 2);
    ASSERT_EQ (patcher->getNumSendPorts(), 2);
    EXPECT_EQ (listenBoxAt (0).getPort(), 10001) << "the box already there stays first";
    EXPECT_EQ (listenBoxAt (1).getGameName(), "Added");
    EXPECT_EQ (listenPortAt (*content, 1).port, listenPort) << "listen box 1 is thread 1";
    EXPECT_EQ (connections(), (std::vector<std::vector<int>> { { 0 }, { 1 } }));
    EXPECT_EQ (destinationsOf (1), (Destinations { { "127.0.0.1", destination.port() } }));

    ASSERT_TRUE (sender.sendTo (listenPort, "appended"));
    const auto got = destination.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, "appended");

    // The default numbers carry on from where they were.
    click (panelButton ("addListenPortButton"));
    // The first button press gave 10001 and this one gives 10002: the box opened from the file
    // does not use up a default number.
    EXPECT_EQ (listenBoxAt (2).getPort(), 10002);
}

TEST_F (PatcherPatchTest, ADamagedFileOrAPortInUseLeavesThePatchAsItWas)
{
    click (panelButton ("addListenPortButton"));
    click (panelButton ("addSendPortButton"));
    click (panelButton ("addSendPortButton"));
    wire (0, 1);
    const auto before = snapshot();

    // Keeps a port bound for the whole test, standing in for another program that got there first.
    TestSupport::HeldPort otherProgram;
    // Most of the files name this free port before the entry that spoils them, so opening them box
    // by box would leave a box behind and the snapshot would differ.
    const auto freePort = pickFreeUdpPort();
    const auto ours = listenBoxAt (0).getPort();
    struct Case
    {
        const char* what;
        juce::String text;
        const char* messagePart;
    };
    // The damaged text lacks its closing tag and wires to a send box 3 that it does not have. In
    // the last case a free port of 40000 is written as 105536, which cut to 16 bits is 40000
    // again, so only a range check made before narrowing can refuse it.
    const Case cases[] = {
        { "damaged", "<VARDENPatch><ListenPort name=\"A\" port=\"" + juce::String (freePort) + "\"/><Wire listen=\"0\" send=\"3\"/>",
          "damaged" },
        { "empty", "", "empty" },
        { "foreign", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "not a patch" },
        { "a port this launcher listens on, after a free one",
          patchXml ("<ListenPort name=\"Free\" port=\"" + juce::String (freePort) + "\"/>"
                    "<ListenPort name=\"Ours\" port=\"" + juce::String (ours) + "\"/>"
                    "<SendPort name=\"S\" address=\"127.0.0.1\" port=\"9\"/><Wire listen=\"0\" send=\"0\"/>"),
          "already in use" },
        { "a port another program holds",
          patchXml ("<ListenPort name=\"Free\" port=\"" + juce::String (freePort) + "\"/>"
                    "<ListenPort name=\"Held\" port=\"" + juce::String (otherProgram.port()) + "\"/>"),
          "another program" },
        { "the same port twice in the file",
          patchXml ("<ListenPort name=\"A\" port=\"" + juce::String (freePort) + "\"/>"
                    "<ListenPort name=\"B\" port=\"" + juce::String (freePort) + "\"/>"),
          "already in use" },
        // It once wrapped round to the free port.
        { "a port beyond 65535",
          patchXml ("<ListenPort name=\"A\" port=\"" + juce::String (freePort + 65536) + "\"/>"),
          "is not a port" },
    };

    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.file ("refused.vardenpatch");
        ASSERT_TRUE (file.replaceWithText (c.text));
        EXPECT_FALSE (panel->openPatch (file));
        EXPECT_EQ (countAlertWindows ("Cannot open patch"), 1);
        EXPECT_TRUE (panel->getPatchMessage().contains (c.messagePart)) << panel->getPatchMessage();
        // Each case expects exactly one alert, so the window of this case has to be gone before
        // the next is counted.
        dismissAlertWindows();
        EXPECT_TRUE (snapshot() == before) << snapshot().xml;
    }
}

// The value may follow a space or an equals sign, quotes keep a name with spaces whole, and a
// relative name is taken from the working directory. An option without a value, or one that merely
// begins with the same letters, as --patches does, gives an empty File.
TEST_F (PatcherPatchTest, ThePatchOptionNamesAFile)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    struct Case
    {
        juce::String commandLine;
        juce::File expected;
    };
    const Case cases[] = {
        { "--patch /srv/show.vardenpatch", juce::File ("/srv/show.vardenpatch") },
        { "-x --patch=\"/srv/my show.vardenpatch\"", juce::File ("/srv/my show.vardenpatch") },
        { "--patch \"my show.vardenpatch\" --other", here.getChildFile ("my show.vardenpatch") },
        { "", juce::File() },
        { "--patch", juce::File() },
        { "--patches x", juce::File() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (VARDENLauncherApplication::getPatchOption (c.commandLine), c.expected) << c.commandLine;
}

TEST_F (PatcherPatchTest, TheProgramStartedWithAPatchForwardsWithoutAnyClick)
{
    // The window of this test is not needed; the program under test is a process of its own.
    window.reset();
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    TemporaryFolder folder;
    // The space in the name checks that the path gets through the process arguments in one piece.
    const auto file = folder.file ("power cut.vardenpatch");
    ASSERT_TRUE (file.replaceWithText (patchXml (
        "  <ListenPort name=\"Installation\" port=\"" + juce::String (listenPort) + "\"/>\n"
        "  <SendPort name=\"Projector\" address=\"127.0.0.1\" port=\"" + juce::String (destination.port()) + "\"/>\n"
        "  <Wire listen=\"0\" send=\"0\"/>\n")));

    juce::ChildProcess launcher;
    // The 0 asks for no output streams: nothing here reads them.
    ASSERT_TRUE (launcher.start (juce::StringArray { VARDEN_LAUNCHER_PATH, "--patch", file.getFullPathName() }, 0));

    // The program is up once what is sent arrives; until then the datagrams go nowhere.
    std::optional<UdpPeer::Datagram> got;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    // Ends at the first datagram received, when the launcher ends by itself, or after 30 seconds.
    // Each round sends again, because what was sent before the launcher listened is lost.
    while (! got.has_value() && launcher.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, "after the power cut"));
        got = destination.receive (100);
    }
    // Read before the kill, after which it would say nothing about the launcher. The kill in turn
    // comes before the assertions, since a failed ASSERT leaves the test at once and the process
    // would run on.
    const bool stillRunning = launcher.isRunning();
    launcher.kill();
    ASSERT_TRUE (stillRunning) << "the launcher ended early";
    ASSERT_TRUE (got.has_value()) << "nothing was forwarded";
    EXPECT_EQ (got->bytes, "after the power cut");
}

// One wire is muted and the other routed, so settings that were dropped, swapped or given to both
// wires would show.
TEST_F (PatcherPatchTest, WireRoutesAndMuteAreSavedAndOpenedWithTheWires)
{
    click (panelButton ("addListenPortButton"));
    click (panelButton ("addSendPortButton"));
    click (panelButton ("addSendPortButton"));
    wire (0, 0);
    wire (0, 1);
    const auto wires = patcher->getWires (listenId (0));
    ASSERT_EQ (wires.size(), 2u);
    WireFilter::Route route;
    route.patterns.addArray ({ "/player/*/x", "//highScore" });
    route.rewriteFrom = "/player";
    route.rewriteTo = "/right/player";
    ASSERT_TRUE (patcher->getMenus().setWireRoute (wires[1], route));
    patcher->getMenus().setWireMuted (wires[0], true);

    const auto saved = patcher->getPatch();
    ASSERT_EQ (saved.wires.size(), 2u);
    EXPECT_TRUE (saved.wires[0].route.isEmpty());
    EXPECT_TRUE (saved.wires[0].muted);
    EXPECT_TRUE (saved.wires[1].route == route);
    EXPECT_FALSE (saved.wires[1].muted);

    // Opened again (its listen port on another number), the new wires carry the same.
    auto again = saved;
    // The first box still listens on the saved number, and a port in use would refuse the whole
    // patch; 0 leaves the choice of a free port to the system.
    again.listenPorts[0].port = "0";
    juce::String error;
    ASSERT_TRUE (patcher->addPatch (again, error)) << error;
    // The opened listen box comes after the one already there, so its index is 1.
    const auto opened = patcher->getWires (listenId (1));
    ASSERT_EQ (opened.size(), 2u);
    auto& bay = content->getPatchBay();
    EXPECT_TRUE (bay.getWire (opened[0])->muted);
    EXPECT_TRUE (bay.getWire (opened[1])->route == route);
}

// Opens one box of each kind, checks what the boxes show, changes most of them through the menus,
// and checks what a saved file would then hold.
TEST_F (PatcherPatchTest, TransportsGroupsAndTtlsOpenOntoTheBoxesAndAreSavedFromTheEngine)
{
    const auto text = patchXml ("  <ListenPort name=\"desk\" port=\"0\" transport=\"tcp\" framing=\"slip\"/>\n"
                                "  <ListenPort name=\"phone\" port=\"0\" transport=\"tcp\"/>\n"
                                "  <ListenPort name=\"stage\" port=\"0\" group=\"239.0.0.7\" interface=\"lo\"/>\n"
                                "  <ListenPort name=\"game\" port=\"0\"/>\n"
                                "  <SendPort name=\"lights\" address=\"127.0.0.1\" port=\"9\" transport=\"tcp\"/>\n"
                                "  <SendPort name=\"rack\" address=\"239.0.0.8\" port=\"10\" ttl=\"4\" interface=\"lo\"/>\n"
                                "  <Wire listen=\"3\" send=\"0\"/>\n");
    PatchFile::Patch patch;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, patch, error)) << error;
    ASSERT_TRUE (patcher->addPatch (patch, error)) << error;
    ASSERT_EQ (patcher->getNumListenPorts(), 4);

    // Kept in a variable of its own because the table below stores only a pointer into its text,
    // which has to stay alive through the loop. CharPointer_UTF8 is needed as a plain char pointer
    // is taken for ASCII.
    const auto tcpSlip = juce::String (juce::CharPointer_UTF8 ("TCP\xc2\xb7SLIP"));
    const struct
    {
        const char* kind;
        const char* clients;
    } listens[] = { { tcpSlip.toRawUTF8(), "0 clients" }, { "TCP", "0 clients" }, { "multicast", "" }, { "", "" } };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (listenBoxAt (i).getKind(), juce::String::fromUTF8 (listens[i].kind));
        EXPECT_EQ (listenBoxAt (i).getClientsText(), listens[i].clients);
    }
    EXPECT_EQ (sendBoxAt (0).getKind(), "TCP");
    // The tag is drawn as a badge in the box's top right corner, and a plain box has none.
    const auto badgePixels = [] (juce::Component& box)
    {
        // The scale of 1 makes image pixels equal component coordinates, so the fixed area below
        // fits on any display.
        const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
        int found = 0;
        // The area is 20 by 8, 160 pixels. More than 20 in the exact colour is enough for a badge,
        // leaving room for its lettering and smoothed edges, while a plain box must have none.
        for (int y = 4; y < 12; ++y)
            for (int x = 100; x < 120; ++x)
                found += image.getPixelAt (x, y) == juce::Colour (0xff9696c1) ? 1 : 0;
        return found;
    };
    EXPECT_GT (badgePixels (listenBoxAt (0)), 20);
    EXPECT_GT (badgePixels (sendBoxAt (0)), 20);
    EXPECT_EQ (badgePixels (listenBoxAt (3)), 0);

    // Changed in the window, and saved as the engine then holds them.
    juce::String refusal;
    ASSERT_TRUE (patcher->getMenus().joinGroup (listenId (3), "239.0.0.9", "lo", refusal)) << refusal;
    EXPECT_FALSE (patcher->getMenus().joinGroup (listenId (0), "239.0.0.9", "", refusal)) << "a TCP box joins no group";
    EXPECT_TRUE (refusal.contains ("UDP")) << refusal;
    patcher->getMenus().leaveGroup (listenId (2));
    // Spaces around the number are accepted, and 0 is the lowest TTL allowed. The empty interface
    // replaces the "lo" that the file gave.
    EXPECT_TRUE (patcher->getMenus().setSendMulticast (sendId (1), " 0 ", "", refusal)) << refusal;
    // Each refused call also names an interface, so the empty interface name checked after saving
    // shows that a refusal changes neither value.
    for (const auto* bad : { "256", "-1", "", "four" })
    {
        EXPECT_FALSE (patcher->getMenus().setSendMulticast (sendId (1), bad, "eth1", refusal)) << bad;
        EXPECT_TRUE (refusal.contains ("\"rack\"") && refusal.contains ("0 to 255")) << refusal;
    }
    patcher->getMenus().setSendTransport (sendId (0), PatchBay::Transport::udp, PatchBay::defaultFraming);
    EXPECT_TRUE (patcher->getMenus().setListenTransport (listenId (1), PatchBay::Transport::udp, PatchBay::defaultFraming));

    PatchFile::Patch saved;
    // Goes through the text and back, so the checks below are on what a file would give, not on
    // the patch in memory.
    ASSERT_TRUE (PatchFile::fromXml (PatchFile::toXml (patcher->getPatch()), saved, error)) << error;
    ASSERT_EQ (saved.listenPorts.size(), 4u);
    EXPECT_TRUE (saved.listenPorts[0].transport == PatchFile::Transport::tcp && saved.listenPorts[0].framing == PatchFile::Framing::slip);
    EXPECT_EQ (saved.listenPorts[1].transport, PatchFile::Transport::udp);
    EXPECT_EQ (saved.listenPorts[2].group, "");
    EXPECT_EQ (saved.listenPorts[3].group, "239.0.0.9");
    EXPECT_EQ (saved.listenPorts[3].interfaceName, "lo");
    EXPECT_EQ (saved.sendPorts[0].transport, PatchFile::Transport::udp);
    EXPECT_EQ (saved.sendPorts[1].ttl, 0);
    EXPECT_EQ (saved.sendPorts[1].interfaceName, "") << "the interface goes with the TTL it was given with";
    // The two UDP boxes have changed places: box 3 joined a group and gained the tag, and box 2
    // left its group and lost it.
    EXPECT_EQ (listenBoxAt (3).getKind(), "multicast");
    EXPECT_EQ (listenBoxAt (2).getKind(), "");
}

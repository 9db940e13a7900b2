// A patch's transports reach the engine: each box is made what the file says before it is wired,
// and a listen box is checked against the port space of its own transport, since a UDP port in
// use says nothing of the TCP port of the same number.
#include "BayFixture.h"

#include "forwarding/patch/PatchLoader.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bay_test;

namespace
{
    /** A TCP port listened on by a socket of its own, as another program would hold it. */
    class HeldTcpPort
    {
    public:
        // With the default 0 the system picks a free number. A failure at any step leaves port()
        // at 0, so callers compare or assert the result before they use it.
        explicit HeldTcpPort (std::uint16_t wanted = 0)
        {
            handle = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local {};
            local.sin_family = AF_INET;
            local.sin_port = htons (wanted);
            // Binding to every local address makes the number clash with a listener on any one of
            // them.
            local.sin_addr.s_addr = htonl (INADDR_ANY);
            socklen_t length = sizeof (local);
            // The order matters: getsockname can tell the number chosen for a wanted 0 only after
            // bind, and listen makes the port one that is really listened on, not just reserved.
            // The first failing call skips the rest.
            if (handle >= 0 && bind (handle, reinterpret_cast<sockaddr*> (&local), sizeof (local)) == 0 && listen (handle, 4) == 0
                && getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length) == 0)
                boundPort = ntohs (local.sin_port);
        }
        // Closing gives the number back, which lets a short-lived object serve as a test of
        // whether a number is free.
        ~HeldTcpPort()
        {
            if (handle >= 0)
                close (handle);
        }
        // A copy would close the same descriptor a second time, perhaps after the system had given
        // it to another socket.
        HeldTcpPort (const HeldTcpPort&) = delete;
        HeldTcpPort& operator= (const HeldTcpPort&) = delete;

        std::uint16_t port() const { return boundPort; }

    private:
        int handle = -1;
        // Stays 0 unless all the socket calls succeeded.
        std::uint16_t boundPort = 0;
    };

    // The port goes in as text because that is how a patch's box holds it; the transport is set
    // afterwards on the finished box.
    PatchFile::ListenBox listenBox (const juce::String& name, std::uint16_t port, PatchFile::Transport transport)
    {
        PatchFile::ListenBox box (name, juce::String (port));
        box.transport = transport;
        return box;
    }
}

TEST (PatchLoaderTransportTest, EachBoxIsMadeWhatThePatchSaysBeforeItIsWired)
{
    PatchFile::Patch patch;
    // Port 0 asks for any free port, so the test does not depend on particular numbers being
    // unused.
    patch.listenPorts = { { "plain", "0" }, { "desk", "0" }, { "stage", "0" } };
    patch.listenPorts[1].transport = PatchFile::Transport::tcp;
    // A framing other than the one expected of the TCP send port below, so a setting dropped on
    // the way shows.
    patch.listenPorts[1].framing = PatchFile::Framing::slip;
    patch.listenPorts[2].group = "239.0.0.7";
    patch.listenPorts[2].interfaceName = "lo";
    patch.sendPorts = { { "game", "127.0.0.1", "7000" }, { "light desk", "127.0.0.1", "7001" }, { "rack", "239.0.0.8", "7500" } };
    patch.sendPorts[1].transport = PatchFile::Transport::tcp;
    patch.sendPorts[2].ttl = 4;
    patch.sendPorts[2].interfaceName = "lo";
    // Each pair is a listen box's index and then a send box's index: { 0, 1 } wires "plain" to
    // "light desk". The first two cross over, so swapped indices would be noticed.
    patch.wires = { { 1, 0 }, { 0, 1 }, { 2, 2 } };

    PatchBay bay;
    PatchLoader::Added added;
    juce::String error;
    ASSERT_TRUE (PatchLoader::add (patch, bay, added, error)) << error;
    // The loops below index these lists up to 2, so a wrong size has to end the test here.
    ASSERT_EQ (added.listenPorts.size(), 3u);
    ASSERT_EQ (added.sendPorts.size(), 3u);
    EXPECT_EQ (added.wires.size(), 3u);

    const struct
    {
        PatchBay::Transport transport;
        PatchBay::Framing framing;
        const char* group;
        const char* interfaceName;
    } listens[] = {
        { PatchBay::Transport::udp, PatchBay::defaultFraming, "", "" },
        { PatchBay::Transport::tcp, PatchBay::Framing::slip, "", "" },
        { PatchBay::Transport::udp, PatchBay::defaultFraming, "239.0.0.7", "lo" },
    };
    // Ids are expected in the order of the patch's boxes, so one index serves the box, its id and
    // its expected row.
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (patch.listenPorts[i].name);
        const auto& port = *bay.getListenPort (added.listenPorts[i]);
        EXPECT_EQ (port.transport, listens[i].transport);
        EXPECT_EQ (port.framing, listens[i].framing);
        EXPECT_EQ (port.group, listens[i].group);
        EXPECT_EQ (port.interfaceName, listens[i].interfaceName);
    }
    const struct
    {
        // Settings the patch leaves unset are expected at their defaults: a ttl of 1, and
        // size-prefixed framing on the TCP port.
        PatchBay::Transport transport;
        PatchBay::Framing framing;
        int ttl;
        const char* interfaceName;
    } sends[] = {
        { PatchBay::Transport::udp, PatchBay::defaultFraming, 1, "" },
        { PatchBay::Transport::tcp, PatchBay::Framing::sizePrefixed, 1, "" },
        { PatchBay::Transport::udp, PatchBay::defaultFraming, 4, "lo" },
    };
    for (size_t j = 0; j < 3; ++j)
    {
        SCOPED_TRACE (patch.sendPorts[j].name);
        const auto& port = *bay.getSendPort (added.sendPorts[j]);
        EXPECT_EQ (port.transport, sends[j].transport);
        EXPECT_EQ (port.framing, sends[j].framing);
        EXPECT_EQ (port.ttl, sends[j].ttl);
        EXPECT_EQ (port.interfaceName, sends[j].interfaceName);
    }
    // The TCP send port is the first wire of the UDP listen port, as the patch has it.
    EXPECT_EQ (bay.getWire (bay.getListenPort (added.listenPorts[0])->wires.at (0))->send, added.sendPorts[1]);
}

TEST (PatchLoaderTransportTest, AListenBoxIsCheckedAgainstThePortsOfItsOwnTransport)
{
    // Numbers free for both transports, so that each held port's other transport is free too (a
    // TCP number taken by some connection on this machine would otherwise look like a clash).
    const auto freeForBoth = []
    {
        // The temporary TCP holder is gone once the condition has been evaluated, so the returned
        // number is free again but not reserved. After 20 failed attempts the result is 0.
        for (int attempt = 0; attempt < 20; ++attempt)
            if (const auto port = TestSupport::freePort(); port != 0 && HeldTcpPort (port).port() == port)
                return port;
        return std::uint16_t (0);
    };
    // Held until the test ends, so the cases below meet a port that is truly occupied in one
    // transport only.
    HeldPort heldUdp (freeForBoth());
    HeldTcpPort heldTcp (freeForBoth());
    ASSERT_NE (heldUdp.port(), 0);
    ASSERT_NE (heldTcp.port(), 0);
    const auto udp = PatchFile::Transport::udp;
    const auto tcp = PatchFile::Transport::tcp;

    PatchBay bay;
    const auto ownPort = freeForBoth();
    const auto both = freeForBoth();
    ASSERT_NE (ownPort, 0);
    ASSERT_NE (both, 0);
    // This UDP port stays in the bay through all the cases: the last two rows test against it, and
    // it is the one port left after a refusal.
    ASSERT_NE (bay.addListenPort ("own", ownPort), PatchBay::noId);

    const struct
    {
        const char* what;
        std::vector<PatchFile::ListenBox> boxes;
        const char* inError;  // nullptr: taken
    } cases[] = {
        { "TCP on a number whose UDP port another program holds", { listenBox ("desk", heldUdp.port(), tcp) }, nullptr },
        { "UDP on a number whose TCP port another program holds", { listenBox ("game", heldTcp.port(), udp) }, nullptr },
        { "UDP on a UDP port another program holds", { listenBox ("game", heldUdp.port(), udp) }, "in use by another program" },
        { "TCP on a TCP port another program holds", { listenBox ("desk", heldTcp.port(), tcp) }, "TCP port " },
        { "TCP and UDP of one number in the patch", { listenBox ("desk", both, tcp), listenBox ("game", both, udp) }, nullptr },
        { "TCP twice on one number in the patch", { listenBox ("a", heldUdp.port(), tcp), listenBox ("b", heldUdp.port(), tcp) },
          "TCP port " },
        { "TCP on the number of this bay's UDP port", { listenBox ("desk", ownPort, tcp) }, nullptr },
        { "UDP on the number of this bay's UDP port", { listenBox ("game", ownPort, udp) }, "already in use." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PatchFile::Patch patch;
        patch.listenPorts = c.boxes;
        juce::String error;
        PatchLoader::Added added;
        const bool taken = PatchLoader::add (patch, bay, added, error);
        // Each case starts from the bay with only its own port. Without this, the TCP box of the
        // first case would still hold the number that the "TCP twice" case uses, and that case
        // would fail on its first box instead of its second.
        for (const auto id : added.listenPorts)
            bay.removeListenPort (id);
        if (c.inError == nullptr)
        {
            EXPECT_TRUE (taken) << error;
            continue;
        }
        EXPECT_FALSE (taken);
        EXPECT_TRUE (error.contains (c.inError)) << error;
        // The one id left is that of "own"; in the "TCP twice" case this also shows that the first
        // box, acceptable by itself, did not stay behind.
        EXPECT_EQ (bay.getListenPortIds().size(), 1u) << "a refused patch adds nothing";
    }
}

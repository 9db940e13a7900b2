// TCP boxes in the patch bay's engine: a TCP listen box is a server taking any number of clients,
// a TCP send box a client that keeps its connection up. Against liblo's TCP server and client as
// independent peers, the bay's own boxes on both ends of a stream, and plain sockets that
// misbehave.
#include "BayFixture.h"
#include "LibloPeer.h"
#include "RawTcpClient.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
    using namespace bay_test;
    using Framing = PatchBay::Framing;
    using Transport = PatchBay::Transport;

    const char* nameOf (Framing framing) { return framing == Framing::slip ? "SLIP" : "size prefix"; }

    std::string asString (const std::vector<char>& bytes) { return std::string (bytes.begin(), bytes.end()); }

    class TcpBoxTest : public BayTest
    {
    protected:
        /** A TCP listen box on a port the system picks, wired to a UDP send box to out. */
        Id tcpListenTo (const UdpPeer& out, Framing framing)
        {
            const auto listen = listenOnAnyPort ("tcp in");
            EXPECT_TRUE (bay->setListenTransport (listen, Transport::tcp, framing));
            wireTo (listen, out);
            return listen;
        }

        bool waitForClients (Id listen, int count)
        {
            return deadline.waitFor ([&] { return bay->getClientCount (listen) == count; });
        }

        bool waitUntilConnected (Id send)
        {
            return deadline.waitFor ([&] { return bay->isConnected (send); });
        }

        /** A client writing frames of about 6 KB in 4,096-byte blocks at 60 KB/s for 20 s, so that
            nearly every read ends in the middle of a frame while every frame is finished within a
            tenth of a second: it stays connected and every frame arrives, in order. */
        void writeSteadilyAcrossReads (Framing framing)
        {
            UdpPeer out;
            const auto listen = tcpListenTo (out, framing);
            RawClient client (portOf (listen));
            ASSERT_TRUE (client.isConnected());
            ASSERT_TRUE (waitForClients (listen, 1));

            constexpr int bytesPerSecond = 60 * 1024;
            constexpr size_t blockSize = 4096;
            constexpr int seconds = 20;
            std::vector<std::string> packets;
            std::string stream;
            while (stream.size() < size_t { bytesPerSecond } * seconds)
            {
                packets.push_back (numbered (static_cast<int> (packets.size()), 6141));
                stream += framing == Framing::slip ? slipFramed (packets.back()) : sizePrefixed (packets.back());
            }

            std::atomic<bool> written { false }, refused { false };
            std::thread writer ([&]
            {
                const auto start = std::chrono::steady_clock::now();
                for (size_t at = 0, block = 0; at < stream.size(); at += blockSize, ++block)
                {
                    std::this_thread::sleep_until (start + std::chrono::microseconds (block * blockSize * 1000000 / bytesPerSecond));
                    if (! client.write (stream.substr (at, blockSize)))
                    {
                        refused = true;
                        return;
                    }
                }
                written = true;
            });
            // The whole run is longer than the fixture's usual bound on waiting; once the bay has
            // closed the connection, what is still to come is what already arrived.
            const Deadline runDeadline (std::chrono::seconds (seconds + 50));
            size_t arrived = 0;
            while (arrived < packets.size() && runDeadline.remainingMs() > 0)
            {
                const auto got = out.receive (std::min (quietMs, runDeadline.remainingMs()));
                if (! got)
                {
                    if (refused.load())
                        break;
                    continue;
                }
                if (got->bytes != packets[arrived])
                {
                    ADD_FAILURE() << "datagram " << arrived << " came as " << got->bytes.size() << " bytes, sequence "
                                  << sequenceOf (got->bytes);
                    break;
                }
                ++arrived;
            }
            writer.join();
            EXPECT_TRUE (written.load()) << "the bay closed the connection";
            EXPECT_EQ (arrived, packets.size());
            EXPECT_EQ (bay->getClientsDropped (listen), 0u);
            EXPECT_EQ (bay->getClientCount (listen), 1);
            EXPECT_FALSE (client.seesClose (0));
        }
    };
}

// UDP in, across a TCP stream between two of the bay's boxes, and UDP out again: every datagram
// is one frame and then one datagram, byte for byte, at the sizes that matter in both framings.
TEST_F (TcpBoxTest, UdpAcrossTcpAndBackIsByteForByteInBothFramings)
{
    for (const auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        SCOPED_TRACE (nameOf (framing));
        UdpPeer out;
        const auto tcpIn = tcpListenTo (out, framing);
        const auto udpIn = listenOnAnyPort ("udp in");
        const auto tcpOut = bay->addSendPort ("tcp out", "127.0.0.1", portOf (tcpIn));
        bay->setSendTransport (tcpOut, Transport::tcp, framing);
        const auto wire = bay->addWire (udpIn, tcpOut);
        ASSERT_TRUE (waitUntilConnected (tcpOut)) << bay->describeSendError (tcpOut).toStdString();
        ASSERT_TRUE (waitForClients (tcpIn, 1));

        for (const size_t size : { size_t { 1 }, size_t { 16383 }, size_t { 65507 }, size_t { 0 } })
        {
            SCOPED_TRACE (size);
            const auto bytes = numbered (static_cast<int> (size), size);
            send (udpIn, bytes);
            if (size == 0 && framing == Framing::slip)
            {
                // SLIP cannot carry an empty packet: it is counted as not sent, never faked.
                ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (wire).failed == 1; }));
                EXPECT_TRUE (staysQuiet (out));
                continue;
            }
            EXPECT_TRUE (arrives (out, bytes));
        }
        EXPECT_EQ (bay->describeSendError (tcpOut), "");
        bay->removeListenPort (udpIn);
        bay->removeSendPort (tcpOut);
        bay->removeListenPort (tcpIn);
    }
}

// liblo's TCP client, in each framing it writes, reaches UDP peers through a TCP listen box; the
// datagrams are exactly what liblo serialised.
TEST_F (TcpBoxTest, LiblosTcpClientReachesUdpPeers)
{
    for (const auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        SCOPED_TRACE (nameOf (framing));
        UdpPeer out;
        const auto listen = tcpListenTo (out, framing);
        const auto port = std::to_string (portOf (listen));
        lo_address target = lo_address_new_with_proto (LO_TCP, "127.0.0.1", port.c_str());
        if (framing == Framing::slip)
            lo_address_set_stream_slip (target, 1);
        for (int i = 0; i < 5; ++i)
            ASSERT_GE (lo_send (target, "/from/liblo", "is", i, "\xC0\xDB"), 0) << lo_address_errstr (target);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE (arrives (out, asString (LibloPeer::serialised ("/from/liblo", i))));
        lo_address_free (target);
        // liblo hung up: the client goes, not counted as sent away.
        EXPECT_TRUE (waitForClients (listen, 0));
        EXPECT_EQ (bay->getClientsDropped (listen), 0u);
        bay->removeListenPort (listen);
    }
}

// A TCP send box reaches liblo's TCP server; when the server goes the box says "connecting" and
// why, and when a server is back on the port the box connects again on its own and forwards.
TEST_F (TcpBoxTest, ASendBoxWhosePeerRestartsReconnectsAndForwards)
{
    auto server = std::make_unique<LibloPeer::TcpServer>();
    ASSERT_NE (server->server, nullptr);
    const auto port = server->port();
    const auto listen = listenOnAnyPort();
    const auto out = bay->addSendPort ("liblo", "127.0.0.1", port);
    bay->setSendTransport (out, Transport::tcp, Framing::slip);
    bay->addWire (listen, out);
    ASSERT_TRUE (waitUntilConnected (out));

    const auto message = [] (int i) { return asString (LibloPeer::serialised ("/to/liblo", i)); };
    send (listen, message (1));
    server->receiveUntil (1, std::chrono::steady_clock::now() + std::chrono::milliseconds (deadline.remainingMs()));
    ASSERT_EQ (server->received, std::vector<std::string> { "/to/liblo is 1 \xC0\xDB" });

    server.reset();
    ASSERT_TRUE (deadline.waitFor ([&] { return ! bay->isConnected (out); }));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->describeSendError (out) == "connecting: Connection refused"; }))
        << bay->describeSendError (out).toStdString();
    // Sent while the peer is away: counted as failed, not queued for later.
    const auto failedBefore = bay->getWireTraffic (bay->getSendPort (out)->wires[0]).failed;
    send (listen, message (2));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (bay->getSendPort (out)->wires[0]).failed == failedBefore + 1; }));

    server = std::make_unique<LibloPeer::TcpServer> (std::to_string (port).c_str());
    ASSERT_NE (server->server, nullptr) << "port " << port << " could not be listened on again";
    // liblo accepts only while it is asked to receive.
    ASSERT_TRUE (deadline.waitFor ([&] { lo_server_recv_noblock (server->server, 10); return bay->isConnected (out); }));
    EXPECT_EQ (bay->describeSendError (out), "");
    send (listen, message (3));
    server->receiveUntil (1, std::chrono::steady_clock::now() + std::chrono::milliseconds (deadline.remainingMs()));
    EXPECT_EQ (server->received, std::vector<std::string> { "/to/liblo is 3 \xC0\xDB" });
}

// A frame longer than the largest datagram is refused and counted, never cut, and the client goes
// on; a client that begins a frame and never finishes it is dropped after the bound, while
// another client carries on.
TEST_F (TcpBoxTest, OversizedAndUnfinishedFramesAreBounded)
{
    UdpPeer out;
    const auto listen = tcpListenTo (out, Framing::sizePrefixed);
    RawClient good (portOf (listen));
    RawClient stalled (portOf (listen));
    ASSERT_TRUE (good.isConnected() && stalled.isConnected());
    ASSERT_TRUE (waitForClients (listen, 2));

    ASSERT_TRUE (good.write (sizePrefixed (std::string (PatchBay::maxDatagramSize + 1, 'x'))));
    const auto after = numbered (1, 40);
    ASSERT_TRUE (good.write (sizePrefixed (after)));
    EXPECT_TRUE (arrives (out, after));
    EXPECT_EQ (bay->getFramesRefused (listen), 1u);

    // Half a header's promise: eight bytes of a 100-byte frame.
    ASSERT_TRUE (stalled.write (sizePrefixed (std::string (100, 's')).substr (0, 12)));
    EXPECT_TRUE (stalled.seesClose (PatchBay::unfinishedFrameMilliseconds + 3000));
    EXPECT_TRUE (waitForClients (listen, 1));
    EXPECT_EQ (bay->getClientsDropped (listen), 1u);

    const auto later = numbered (2, 40);
    ASSERT_TRUE (good.write (sizePrefixed (later)));
    EXPECT_TRUE (arrives (out, later));
    EXPECT_TRUE (staysQuiet (out));
}

TEST_F (TcpBoxTest, AClientWritingSizePrefixedFramesSteadilyAcrossReadsStaysConnected)
{
    writeSteadilyAcrossReads (Framing::sizePrefixed);
}

TEST_F (TcpBoxTest, AClientWritingSlipFramesSteadilyAcrossReadsStaysConnected)
{
    writeSteadilyAcrossReads (Framing::slip);
}

// A client sending as fast as it can does not keep a second client's frames from going through:
// the flood costs the bay more to forward than the flooder to write, so a reader that took all
// there is from one client before turning to the next would never get to the quiet one.
TEST_F (TcpBoxTest, AFloodingClientDoesNotStarveAnother)
{
    UdpPeer out, sink;
    const auto listen = tcpListenTo (out, Framing::sizePrefixed);
    WireFilter::Route quietOnly, floodOnly;
    quietOnly.patterns.add ("/quiet/*");
    floodOnly.patterns.add ("/flood/*");
    ASSERT_EQ (bay->setWireRoute (bay->getListenPort (listen)->wires[0], quietOnly), "");
    // The sink is never read: its queue fills and the system drops the rest, after the bay's sends.
    ASSERT_EQ (bay->setWireRoute (wireTo (listen, sink), floodOnly), "");

    RawClient flooder (portOf (listen));
    RawClient quiet (portOf (listen));
    ASSERT_TRUE (waitForClients (listen, 2));
    std::atomic<bool> flooding { true };
    std::atomic<std::uint64_t> flooded { 0 };
    std::thread flood ([&]
    {
        lo_message message = lo_message_new();
        lo_message_add_int32 (message, 1);
        const auto frame = sizePrefixed (asString (LibloPeer::serialise (message, "/flood/data").bytes));
        lo_message_free (message);
        std::string many;
        for (int i = 0; i < 1024; ++i)
            many += frame;
        while (flooding.load() && flooder.write (many))
            flooded += 1024;
    });

    // The flood is under way before the quiet client speaks, and goes on while it does.
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) >= 10000; }));
    for (int i = 0; i < 20; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const auto bytes = asString (LibloPeer::serialised ("/quiet/" + std::to_string (i), i));
        ASSERT_TRUE (quiet.write (sizePrefixed (bytes)));
        EXPECT_TRUE (arrives (out, bytes));
    }
    const auto floodedMeanwhile = flooded.load();
    flooding = false;
    flooder.stopSending();
    flood.join();
    EXPECT_GT (floodedMeanwhile, 10000u);
}

// The box's state for the Patcher: a refused connection says so in the system's words; the kind
// of a send box follows its address.
TEST_F (TcpBoxTest, SendBoxStateInWords)
{
    const auto nobody = portNobodyListensOn;
    const auto out = bay->addSendPort ("tcp", "127.0.0.1", nobody);
    EXPECT_TRUE (bay->isConnected (out));  // UDP has no connection to be down
    bay->setSendTransport (out, Transport::tcp, Framing::sizePrefixed);
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->describeSendError (out) == "connecting: Connection refused"; }))
        << bay->describeSendError (out).toStdString();
    EXPECT_FALSE (bay->isConnected (out));
    bay->setSendTransport (out, Transport::udp);
    EXPECT_EQ (bay->describeSendError (out), "");

    const struct { const char* address; PatchBay::SendKind kind; } kinds[] = {
        { "127.0.0.1", PatchBay::SendKind::unicast },
        { "239.255.0.1", PatchBay::SendKind::multicast },
        { "224.0.0.1", PatchBay::SendKind::multicast },
        { "255.255.255.255", PatchBay::SendKind::broadcast },
    };
    for (const auto& row : kinds)
    {
        bay->setSendAddress (out, row.address);
        EXPECT_EQ (bay->getSendKind (out), row.kind) << row.address;
    }
}

// TCP and UDP have a port number each: a TCP listen box and a UDP one share a number, each
// forwarding its own traffic, while a second box on either transport is refused.
TEST_F (TcpBoxTest, TcpAndUdpListenBoxesShareAPortNumber)
{
    UdpPeer udpOut, tcpOut;
    const auto port = pickFreeUdpPort();
    const auto udp = bay->addListenPort ("udp", port);
    ASSERT_TRUE (bay->getListenPort (udp)->listening) << bay->describeListenError (udp).toStdString();
    const auto tcp = bay->addListenPort ("tcp", port, Transport::tcp, Framing::slip);
    ASSERT_NE (tcp, PatchBay::noId);
    ASSERT_TRUE (bay->getListenPort (tcp)->listening) << bay->describeListenError (tcp).toStdString();
    EXPECT_EQ (bay->addListenPort ("again", port, Transport::tcp), PatchBay::noId);
    EXPECT_EQ (bay->addListenPort ("again", port), PatchBay::noId);
    EXPECT_EQ (bay->findListenPort (port, Transport::tcp), tcp);
    EXPECT_EQ (bay->findListenPort (port), udp);
    wireTo (udp, udpOut);
    wireTo (tcp, tcpOut);

    const auto overUdp = numbered (1);
    send (udp, overUdp);
    EXPECT_TRUE (arrives (udpOut, overUdp));
    RawClient client (port);
    const auto overTcp = numbered (2);
    ASSERT_TRUE (client.write (slipFramed (overTcp)));
    EXPECT_TRUE (arrives (tcpOut, overTcp));
    EXPECT_TRUE (staysQuiet (udpOut));
}

// A TCP listen box takes maxClients at once: the next one, while none has been idle for a minute,
// is turned away at once (it sees its connection closed) and counted apart from the clients
// dropped, while every client taken goes on being read.
TEST_F (TcpBoxTest, TheClientPastTheCapIsTurnedAwayAndCountedAndTheOthersCarryOn)
{
    UdpPeer out;
    const auto listen = tcpListenTo (out, Framing::sizePrefixed);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < PatchBay::maxClients; ++i)
    {
        clients.push_back (std::make_unique<RawClient> (portOf (listen)));
        ASSERT_TRUE (clients.back()->isConnected()) << i;
    }
    ASSERT_TRUE (waitForClients (listen, PatchBay::maxClients));
    EXPECT_EQ (bay->getClientsDropped (listen), 0u);

    // The system completes the connection before the bay sees it; the bay then closes it.
    RawClient turnedAway (portOf (listen));
    ASSERT_TRUE (turnedAway.isConnected());
    EXPECT_TRUE (turnedAway.seesClose (deadline.remainingMs()));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getClientsTurnedAway (listen) == 1; }));
    EXPECT_EQ (bay->getClientCount (listen), PatchBay::maxClients);

    for (const int i : { 0, PatchBay::maxClients / 2, PatchBay::maxClients - 1 })
    {
        const auto bytes = numbered (i);
        ASSERT_TRUE (clients[static_cast<size_t> (i)]->write (sizePrefixed (bytes)));
        EXPECT_TRUE (arrives (out, bytes)) << i;
    }
    EXPECT_EQ (bay->getClientCount (listen), PatchBay::maxClients);
    EXPECT_EQ (bay->getClientsTurnedAway (listen), 1u);
    EXPECT_EQ (bay->getClientsDropped (listen), 0u);
}

// A peer that takes the connection and never reads: what waits in the box's queue for it counts
// as neither sent nor failed, and when the peer goes the box throws it away with the connection
// and counts it as failed, while what the system had taken stays sent.
TEST_F (TcpBoxTest, FramesQueuedForAStuckPeerAndThrownAwayCountAsFailed)
{
    for (const auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        SCOPED_TRACE (nameOf (framing));
        const int server = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE (server, 0);
        const int small = 4096;
        setsockopt (server, SOL_SOCKET, SO_RCVBUF, &small, sizeof (small));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        ASSERT_EQ (bind (server, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        ASSERT_EQ (listen (server, 4), 0);
        ASSERT_EQ (getsockname (server, reinterpret_cast<sockaddr*> (&address), &length), 0);

        const auto in = listenOnAnyPort();
        const auto out = bay->addSendPort ("stuck", "127.0.0.1", ntohs (address.sin_port));
        bay->setSendTransport (out, Transport::tcp, framing);
        const auto wire = bay->addWire (in, out);
        // Wired after the TCP wire: a datagram here has been through the TCP box first.
        UdpPeer after;
        wireTo (in, after);
        ASSERT_TRUE (waitUntilConnected (out));
        const int peer = accept (server, nullptr, nullptr);
        ASSERT_GE (peer, 0);

        std::uint64_t count = 0, waiting = 0;
        PatchBay::Traffic before;
        while (waiting == 0 && count < 400)
        {
            const auto bytes = numbered (static_cast<int> (count), 60000);
            send (in, bytes);
            ASSERT_TRUE (arrives (after, bytes)) << count;
            ++count;
            before = bay->getWireTraffic (wire);
            waiting = count - before.sent - before.failed;
        }
        ASSERT_GT (waiting, 0u) << "every frame was counted before the peer read any";

        close (peer);  // unread: the system resets the connection
        ASSERT_TRUE (deadline.waitFor ([&]
        {
            const auto traffic = bay->getWireTraffic (wire);
            return traffic.sent + traffic.failed == count;
        })) << "sent " << bay->getWireTraffic (wire).sent << ", failed " << bay->getWireTraffic (wire).failed << " of " << count;
        const auto traffic = bay->getWireTraffic (wire);
        EXPECT_EQ (traffic.sent, before.sent);
        EXPECT_EQ (traffic.failed, before.failed + waiting);
        close (server);
        bay->removeListenPort (in);
        bay->removeSendPort (out);
    }
}

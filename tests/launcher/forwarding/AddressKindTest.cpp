// Boxes beyond unicast IPv4 in the patch bay's engine: IPv6 on ::1 (UDP and TCP), a multicast
// group on the loopback interface reaching two receivers (one of them liblo's multicast server),
// and a broadcast address.
#include "BayFixture.h"
#include "LibloPeer.h"

#include "network/SocketAddress.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    using namespace bay_test;

    /** A plain UDP socket bound to an address of either family on a port the system picks. */
    class PlainSocket
    {
    public:
        PlainSocket (const char* addressText, int family)
        {
            SocketAddress address;
            if (! SocketAddress::parse (addressText, address))
                return;
            handle = socket (family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (handle < 0 || bind (handle, address.get(), address.getSize()) != 0)
                return;
            sockaddr_storage bound {};
            socklen_t size = sizeof (bound);
            getsockname (handle, reinterpret_cast<sockaddr*> (&bound), &size);
            port = SocketAddress::fromSystem (reinterpret_cast<const sockaddr*> (&bound), size).getPort();
        }
        ~PlainSocket() { if (handle >= 0) close (handle); }
        PlainSocket (const PlainSocket&) = delete;
        PlainSocket& operator= (const PlainSocket&) = delete;

        bool sendTo (const char* addressText, std::uint16_t to, const std::string& bytes) const
        {
            SocketAddress address;
            return SocketAddress::parse (addressText, address, to)
                && ::sendto (handle, bytes.data(), bytes.size(), 0, address.get(), address.getSize()) == static_cast<ssize_t> (bytes.size());
        }

        /** The next datagram within timeoutMs, or nothing; its sender goes to from. */
        std::optional<std::string> receive (int timeoutMs, SocketAddress* from = nullptr) const
        {
            pollfd ready { handle, POLLIN, 0 };
            if (poll (&ready, 1, timeoutMs) <= 0)
                return std::nullopt;
            std::string bytes (65536, '\0');
            sockaddr_storage sender {};
            socklen_t size = sizeof (sender);
            const auto n = recvfrom (handle, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&sender), &size);
            if (n < 0)
                return std::nullopt;
            if (from != nullptr)
                *from = SocketAddress::fromSystem (reinterpret_cast<const sockaddr*> (&sender), size);
            bytes.resize (static_cast<size_t> (n));
            return bytes;
        }

        std::uint16_t port = 0;

    private:
        int handle = -1;
    };

    class AddressKindTest : public BayTest {};
}

// A listen box takes IPv4 and IPv6 senders on one port; a send box given "::1" sends there; a TCP
// send box given "::1" connects to a TCP listen box over IPv6. The monitor names the IPv6 sender.
TEST_F (AddressKindTest, IPv6OnLoopback)
{
    PlainSocket v6Sender ("::1", AF_INET6), v6Receiver ("::1", AF_INET6);
    ASSERT_NE (v6Sender.port, 0) << "no IPv6 on the loopback interface";
    const auto listen = listenOnAnyPort();
    const auto out = bay->addSendPort ("v6", "::1", v6Receiver.port);
    bay->addWire (listen, out);
    auto* monitor = bay->startMonitoring (listen);

    const auto fromIPv6 = numbered (1), fromIPv4 = numbered (2);
    ASSERT_TRUE (v6Sender.sendTo ("::1", portOf (listen), fromIPv6));
    send (listen, fromIPv4);
    for (const auto& expected : { fromIPv6, fromIPv4 })
    {
        const auto got = v6Receiver.receive (deadline.remainingMs());
        ASSERT_TRUE (got.has_value());
        EXPECT_EQ (*got, expected);
    }
    EXPECT_EQ (bay->describeSendError (out), "");

    MonitorQueue::Arrival arrival;
    std::vector<char> bytes;
    ASSERT_TRUE (monitor->pop (arrival, bytes));
    EXPECT_EQ (arrival.getSender().toStringWithPort(), "[::1]:" + std::to_string (v6Sender.port));
    ASSERT_TRUE (monitor->pop (arrival, bytes));
    EXPECT_EQ (arrival.getSender().toString(), "127.0.0.1");

    // TCP over IPv6, to the bay's own (dual-stack) TCP server.
    UdpPeer end;
    const auto tcpIn = listenOnAnyPort ("tcp in");
    ASSERT_TRUE (bay->setListenTransport (tcpIn, PatchBay::Transport::tcp));
    wireTo (tcpIn, end);
    const auto tcpOut = bay->addSendPort ("tcp v6", "::1", portOf (tcpIn));
    bay->setSendTransport (tcpOut, PatchBay::Transport::tcp);
    bay->addWire (listen, tcpOut);
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->isConnected (tcpOut); })) << bay->describeSendError (tcpOut).toStdString();
    const auto across = numbered (3);
    send (listen, across);
    EXPECT_TRUE (arrives (end, across));
}

// A send box with a multicast address, sending out of lo, reaches two receivers joined to the
// group there: liblo's multicast server and a listen box of another bay.
TEST_F (AddressKindTest, MulticastOnLoopbackReachesTwoReceivers)
{
    const char* const group = "239.255.77.21";
    PatchBay receivingBay;
    const auto joined = receivingBay.addListenPort ("group", 0);
    ASSERT_EQ (receivingBay.setListenGroup (joined, group, "lo"), "");
    ASSERT_TRUE (receivingBay.getListenPort (joined)->listening) << receivingBay.describeListenError (joined).toStdString();
    EXPECT_EQ (receivingBay.getListenPort (joined)->group, group);
    const auto port = receivingBay.getListenPort (joined)->boundPort;
    UdpPeer ours;
    receivingBay.addWire (joined, receivingBay.addSendPort ("peer", "127.0.0.1", ours.port()));

    lo_server liblo = lo_server_new_multicast_iface (group, std::to_string (port).c_str(), "lo", nullptr, nullptr);
    ASSERT_NE (liblo, nullptr) << "liblo could not join " << group << " on lo";
    std::vector<std::string> libloPaths;
    lo_server_add_method (liblo, nullptr, nullptr,
                          [] (const char* path, const char*, lo_arg**, int, lo_message, void* paths)
                          {
                              static_cast<std::vector<std::string>*> (paths)->push_back (path);
                              return 0;
                          },
                          &libloPaths);

    const auto listen = listenOnAnyPort();
    const auto out = bay->addSendPort ("group", group, port);
    bay->setSendMulticast (out, 1, "lo");
    bay->addWire (listen, out);
    EXPECT_EQ (bay->getSendKind (out), PatchBay::SendKind::multicast);
    const auto serialised = LibloPeer::serialised ("/group/hello", 21);
    const std::string message (serialised.begin(), serialised.end());
    send (listen, message);

    EXPECT_TRUE (arrives (ours, message));
    while (libloPaths.empty() && deadline.remainingMs() > 0)
        lo_server_recv_noblock (liblo, std::min (100, deadline.remainingMs()));
    EXPECT_EQ (libloPaths, std::vector<std::string> { "/group/hello" });
    lo_server_free (liblo);
    EXPECT_EQ (bay->describeSendError (out), "");

    // Without a group the listen box no longer hears it.
    ASSERT_EQ (receivingBay.setListenGroup (joined, {}), "");
    send (listen, message);
    EXPECT_TRUE (staysQuiet (ours));
}

// What cannot be joined or sent by is refused in words, and the box stays as it was.
TEST_F (AddressKindTest, GroupsAndInterfacesThatCannotBeUsedAreRefused)
{
    const auto listen = listenOnAnyPort();
    const struct { const char* group; const char* interfaceName; const char* reasonPart; } refused[] = {
        { "192.0.2.1", "", "not a multicast group" },
        { "not-an-address", "", "not a multicast group" },
        { "239.255.77.22", "no-such-if0", "no-such-if0" },
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE (row.group);
        const auto reason = bay->setListenGroup (listen, row.group, row.interfaceName);
        EXPECT_TRUE (reason.contains (row.reasonPart)) << reason;
        EXPECT_EQ (bay->getListenPort (listen)->group, "");
        EXPECT_TRUE (bay->getListenPort (listen)->listening);
    }
    // Still forwarding after the refusals.
    UdpPeer peer;
    wireTo (listen, peer);
    send (listen, numbered (1));
    EXPECT_TRUE (arrives (peer, numbered (1)));

    const auto out = bay->addSendPort ("group", "239.255.77.23", 9000);
    bay->setSendMulticast (out, 1, "no-such-if0");
    EXPECT_TRUE (bay->describeSendError (out).contains ("no-such-if0")) << bay->describeSendError (out);
    bay->setSendTransport (out, PatchBay::Transport::tcp);
    EXPECT_TRUE (bay->describeSendError (out).contains ("multicast address")) << bay->describeSendError (out);
}

// A send box with the broadcast address sets its socket for broadcast: the datagrams go, and a
// receiver on every interface of this machine hears them.
TEST_F (AddressKindTest, BroadcastIsSent)
{
    PlainSocket anywhere ("0.0.0.0", AF_INET);
    const auto listen = listenOnAnyPort();
    const auto out = bay->addSendPort ("everyone", "255.255.255.255", anywhere.port);
    const auto wire = bay->addWire (listen, out);
    EXPECT_EQ (bay->getSendKind (out), PatchBay::SendKind::broadcast);
    send (listen, numbered (1));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (wire).sent + bay->getWireTraffic (wire).failed == 1; }));
    EXPECT_EQ (bay->getWireTraffic (wire).sent, 1u) << bay->describeSendError (out).toStdString();
    const auto got = anywhere.receive (deadline.remainingMs());
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (*got, numbered (1));
}

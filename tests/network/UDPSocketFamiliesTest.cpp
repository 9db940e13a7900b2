// UDP beyond unicast IPv4: IPv6 on ::1, a dual-stack listener, multicast groups (with liblo's
// multicast server as an independent second receiver) and broadcast, all over real sockets.
#include "LibloPeer.h"
#include "network/SocketAddress.h"
#include "network/UDPSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One bound for everything a test waits for.
struct Deadline
{
    Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    int millisecondsLeft() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
};

// A plain socket of either family bound to a numeric address on a port the system picks,
// standing for another program; closed when it goes.
class PlainSocket
{
public:
    explicit PlainSocket(const char* address)
    {
        SocketAddress local;
        EXPECT_TRUE(SocketAddress::parse(address, local)) << address;
        handle = socket(local.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(handle, 0);
        EXPECT_EQ(bind(handle, local.get(), local.getSize()), 0) << address << ": " << std::strerror(errno);
        sockaddr_in6 name{};
        socklen_t size = sizeof(name);
        getsockname(handle, reinterpret_cast<sockaddr*>(&name), &size);
        bound = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&name), size);
    }
    ~PlainSocket()
    {
        if (handle >= 0)
            close(handle);
    }
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    std::uint16_t port() const { return bound.getPort(); }
    const SocketAddress& address() const { return bound; }

    bool sendTo(const std::string& bytes, const SocketAddress& to) const
    {
        return sendto(handle, bytes.data(), bytes.size(), 0, to.get(), to.getSize()) == static_cast<ssize_t>(bytes.size());
    }

    // The next datagram within the deadline, or empty text; from says who sent it.
    std::string receive(const Deadline& deadline, SocketAddress* from = nullptr) const
    {
        pollfd descriptor{handle, POLLIN, 0};
        if (poll(&descriptor, 1, deadline.millisecondsLeft()) <= 0)
            return {};
        char bytes[2048];
        sockaddr_in6 sender{};
        socklen_t size = sizeof(sender);
        const ssize_t got = recvfrom(handle, bytes, sizeof(bytes), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &size);
        if (got < 0)
            return {};
        if (from != nullptr)
            *from = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&sender), size);
        return std::string(bytes, static_cast<size_t>(got));
    }

    int handle = -1;

private:
    SocketAddress bound;
};

// A burst slot over text, ready to send.
struct OutSlot
{
    explicit OutSlot(const std::string& text) : bytes(text.begin(), text.end())
    {
        slot.data = bytes.data();
        slot.capacity = static_cast<int>(bytes.size());
        slot.length = static_cast<int>(bytes.size());
    }
    std::vector<char> bytes;
    UDPSocket::BurstSlot slot;
};

// Takes datagrams off a socket of ours until count have come or the deadline passes.
std::vector<UDPSocket::BurstSlot> receiveOurs(UDPSocket& socket, size_t count, int burst, const Deadline& deadline,
                                              std::vector<std::vector<char>>& storage)
{
    storage.assign(count, std::vector<char>(2048));
    std::vector<UDPSocket::BurstSlot> slots(count);
    for (size_t i = 0; i < count; ++i)
        slots[i] = {storage[i].data(), 2048};
    size_t taken = 0;
    while (taken < count && socket.waitForData(deadline.millisecondsLeft()) == UDPSocket::WaitResult::readable)
    {
        const int got = socket.receiveBurst(slots.data() + taken, std::min(burst, static_cast<int>(count - taken)));
        if (got < 0)
            break;
        taken += static_cast<size_t>(got);
    }
    slots.resize(taken);
    return slots;
}

SocketAddress parsed(const char* text)
{
    SocketAddress address;
    EXPECT_TRUE(SocketAddress::parse(text, address)) << text;
    return address;
}

// An interface that is up, takes multicast and has an address of the family, or empty text.
std::string multicastInterfaceFor(int family)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next)
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == family && (entry->ifa_flags & IFF_UP) != 0
            && (entry->ifa_flags & IFF_MULTICAST) != 0)
            found = entry->ifa_name;
    freeifaddrs(list);
    return found;
}

bool hasIPv6Loopback()
{
    const int handle = socket(AF_INET6, SOCK_DGRAM, 0);
    if (handle < 0)
        return false;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    const bool bound = bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    close(handle);
    return bound;
}

#define REQUIRE_IPV6()                                                                                                 \
    if (!hasIPv6Loopback())                                                                                            \
    GTEST_SKIP() << "this machine has no IPv6 loopback"
} // namespace

// One sending socket goes to IPv4 and IPv6 receivers in turn, keeping its descriptor, connected
// to each destination in turn, and reporting a refusal from a closed port of either family.
TEST(UDPSocketFamilies, OneSendSocketReachesBothFamiliesOnItsOneDescriptor)
{
    REQUIRE_IPV6();
    const Deadline deadline;
    PlainSocket v4("127.0.0.1"), v6("::1");
    ASSERT_NE(v4.port(), 0);
    ASSERT_NE(v6.port(), 0);
    UDPSocket sender;
    sender.reportRefusals();
    const int handle = sender.getHandle();
    OutSlot ping("/ping");

    for (int round = 0; round < 2; ++round)
    {
        for (const PlainSocket* receiver : {&v4, &v6, &v4})
        {
            SCOPED_TRACE(receiver->address().toString() + " in round " + std::to_string(round));
            sender.setPort(receiver->port());
            const auto result = sender.sendBurst(&ping.slot, 1, receiver->address().withPort(0));
            EXPECT_EQ(result.sent, 1);
            EXPECT_EQ(result.failed, 0);
            EXPECT_EQ(sender.getSendSetupError(), 0);
            SocketAddress from;
            EXPECT_EQ(receiver->receive(deadline, &from), "/ping");
            EXPECT_TRUE(from.isLoopback()) << from.toString();
            EXPECT_EQ(from.family(), receiver->address().family());
            EXPECT_EQ(sender.getHandle(), handle);

            // Connected to its destination, so the system keeps the route between sends.
            sockaddr_in6 peer{};
            socklen_t size = sizeof(peer);
            ASSERT_EQ(getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &size), 0);
            EXPECT_EQ(SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&peer), size), receiver->address());
        }
    }

    // The same through the one-datagram call, which never connects.
    sender.setPort(v6.port());
    EXPECT_EQ(sender.sendData("/one", 4, parsed("::1")), 4);
    EXPECT_EQ(v6.receive(deadline), "/one");

    // Nobody listens on a port given up: the refusal is counted on a later send, for both families.
    for (const char* closedAt : {"127.0.0.1", "::1"})
    {
        SCOPED_TRACE(closedAt);
        std::uint16_t closedPort = 0;
        {
            PlainSocket gone(closedAt);
            closedPort = gone.port();
        }
        sender.setPort(closedPort);
        int failed = 0;
        while (failed == 0 && deadline.millisecondsLeft() > 0)
        {
            failed += sender.sendBurst(&ping.slot, 1, parsed(closedAt)).failed;
            usleep(5000);
        }
        EXPECT_GT(failed, 0);
    }
}

// A dual-stack listener takes IPv4 and IPv6 senders on one port; the IPv4 ones come as IPv4 as
// before, the IPv6 ones with their address, whichever way the datagrams are read.
TEST(UDPSocketFamilies, ADualStackListenerHearsBothFamiliesAndTellsThemApart)
{
    REQUIRE_IPV6();
    struct Reading
    {
        int burst;
        bool times;
    };
    for (const Reading reading : {Reading{1, false}, Reading{1, true}, Reading{8, false}, Reading{8, true}})
    {
        SCOPED_TRACE("bursts of " + std::to_string(reading.burst) + (reading.times ? " with times" : ""));
        const Deadline deadline;
        UDPSocket listener;
        listener.setPort(0);
        listener.setDualStack(true);
        listener.setKeepingReceiveTimes(reading.times);
        listener.setReadingReceiveTimes(reading.times);
        ASSERT_TRUE(listener.bindSocket(false)) << listener.getBindErrorText();
        EXPECT_EQ(listener.getFamily(), AF_INET6);
        const auto port = listener.getBoundPort();
        ASSERT_NE(port, 0);

        PlainSocket v4("127.0.0.1"), v6("::1");
        ASSERT_TRUE(v4.sendTo("from four", parsed("127.0.0.1").withPort(port)));
        ASSERT_TRUE(v6.sendTo("from six", parsed("::1").withPort(port)));

        std::vector<std::vector<char>> storage;
        const auto got = receiveOurs(listener, 2, reading.burst, deadline, storage);
        ASSERT_EQ(got.size(), 2u);
        for (const auto& slot : got)
        {
            const std::string text(slot.data, static_cast<size_t>(slot.length));
            if (text == "from four")
            {
                EXPECT_FALSE(slot.senderIsIPv6);
                EXPECT_EQ(slot.senderAddress, htonl(INADDR_LOOPBACK));
                EXPECT_EQ(slot.senderPort, v4.port());
                EXPECT_EQ(slot.getSender().toStringWithPort(), "127.0.0.1:" + std::to_string(v4.port()));
            }
            else
            {
                EXPECT_EQ(text, "from six");
                EXPECT_TRUE(slot.senderIsIPv6);
                EXPECT_EQ(slot.senderAddress, 0u);
                EXPECT_EQ(slot.senderPort, v6.port());
                EXPECT_EQ(slot.getSender().toStringWithPort(), "[::1]:" + std::to_string(v6.port()));
            }
            if (reading.times)
            {
                EXPECT_GT(slot.receivedMicroseconds, 0);
            }
        }

        // Rebound on another port, it keeps its descriptor and still takes both families.
        const int handle = listener.getHandle();
        ASSERT_TRUE(listener.bindSocket(false));
        EXPECT_EQ(listener.getHandle(), handle);
        ASSERT_TRUE(v6.sendTo("again", parsed("::1").withPort(listener.getBoundPort())));
        EXPECT_EQ(receiveOurs(listener, 1, reading.burst, deadline, storage).size(), 1u);
    }

    // Bound to 127.0.0.1 only, it stays IPv4, as before.
    UDPSocket local;
    local.setPort(0);
    local.setDualStack(true);
    ASSERT_TRUE(local.bindSocket(true));
    EXPECT_EQ(local.getFamily(), AF_INET);

    // A listener on IPv4 cannot send to IPv6, and says so instead of failing unexplained.
    UDPSocket v4Only;
    v4Only.setPort(0);
    ASSERT_TRUE(v4Only.bindSocket(false));
    OutSlot ping("/ping");
    const auto result = v4Only.sendBurst(&ping.slot, 1, parsed("::1"));
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(v4Only.getSendSetupError(), EAFNOSUPPORT);
}

// A group on the loopback interface reaches two receivers on one port: ours, and liblo's
// multicast server, each joined on lo, from a socket of ours sending out of lo.
TEST(UDPSocketFamilies, MulticastOnLoopbackReachesTwoReceivers)
{
    const Deadline deadline;
    const char* const group = "239.255.77.12";
    UDPSocket ours;
    ours.setPort(0);
    ours.setMulticastGroup(group, "lo");
    ASSERT_TRUE(ours.bindSocket(false)) << ours.getBindErrorText();
    const auto port = ours.getBoundPort();

    lo_server libloServer = lo_server_new_multicast_iface(group, std::to_string(port).c_str(), "lo", nullptr, nullptr);
    ASSERT_NE(libloServer, nullptr) << "liblo could not join " << group << " on lo at port " << port;
    std::vector<std::string> libloPaths;
    lo_server_add_method(
        libloServer, nullptr, nullptr,
        [](const char* path, const char*, lo_arg**, int, lo_message, void* paths)
        {
            static_cast<std::vector<std::string>*>(paths)->push_back(path);
            return 0;
        },
        &libloPaths);

    UDPSocket sender;
    ASSERT_TRUE(sender.setMulticastSending(1, "lo"));
    sender.setPort(port);
    lo_message message = lo_message_new();
    lo_message_add_int32(message, 12);
    const auto bytes = LibloPeer::serialise(message, "/group/hello");
    lo_message_free(message);
    OutSlot datagram(std::string(bytes.data(), static_cast<size_t>(bytes.length())));
    const auto result = sender.sendBurst(&datagram.slot, 1, parsed(group));
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(sender.getSendSetupError(), 0);

    int hops = 0;
    socklen_t size = sizeof(hops);
    ASSERT_EQ(getsockopt(sender.getHandle(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, &size), 0);
    EXPECT_EQ(hops, 1);

    while (libloPaths.empty() && deadline.millisecondsLeft() > 0)
        lo_server_recv_noblock(libloServer, std::min(100, deadline.millisecondsLeft()));
    EXPECT_EQ(libloPaths, std::vector<std::string>{"/group/hello"});
    std::vector<std::vector<char>> storage;
    const auto got = receiveOurs(ours, 1, 4, deadline, storage);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].data, static_cast<size_t>(got[0].length)),
              std::string(datagram.bytes.begin(), datagram.bytes.end()));
    lo_server_free(libloServer);

    // A new hop count applies from the next send to the same group; one out of range, or an
    // interface this machine lacks, changes nothing.
    ASSERT_TRUE(sender.setMulticastSending(3, "lo"));
    EXPECT_FALSE(sender.setMulticastSending(256, "lo"));
    EXPECT_FALSE(sender.setMulticastSending(4, "nosuchif9"));
    EXPECT_EQ(sender.sendBurst(&datagram.slot, 1, parsed(group)).sent, 1);
    ASSERT_EQ(getsockopt(sender.getHandle(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, &size), 0);
    EXPECT_EQ(hops, 3);
}

// An IPv6 group reaches two receivers of ours joined on an interface that takes IPv6 multicast
// (liblo here has no IPv6); the loopback interface takes none, so this uses the first that does.
TEST(UDPSocketFamilies, IPv6MulticastReachesTwoReceivers)
{
    const std::string interfaceName = multicastInterfaceFor(AF_INET6);
    if (interfaceName.empty())
        GTEST_SKIP() << "no interface here takes IPv6 multicast";
    const Deadline deadline;
    const char* const group = "ff02::4f53:43";  // link-local: it never leaves the link
    UDPSocket first, second;
    first.setPort(0);
    first.setMulticastGroup(group, interfaceName);
    ASSERT_TRUE(first.bindSocket(false)) << first.getBindErrorText();
    EXPECT_EQ(first.getFamily(), AF_INET6);
    second.setPort(first.getBoundPort());
    second.setMulticastGroup(group, interfaceName);
    ASSERT_TRUE(second.bindSocket(false)) << second.getBindErrorText();

    UDPSocket sender;
    ASSERT_TRUE(sender.setMulticastSending(1, interfaceName));
    sender.setPort(first.getBoundPort());
    OutSlot datagram("/six/group");
    EXPECT_EQ(sender.sendBurst(&datagram.slot, 1, parsed(group)).sent, 1);
    EXPECT_EQ(sender.getSendSetupError(), 0);

    for (UDPSocket* receiver : {&first, &second})
    {
        std::vector<std::vector<char>> storage;
        const auto got = receiveOurs(*receiver, 1, 1, deadline, storage);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::string(got[0].data, static_cast<size_t>(got[0].length)), "/six/group");
        EXPECT_TRUE(got[0].senderIsIPv6);
    }
}

// A group that cannot be joined fails the bind with the reason, in a number and in words.
TEST(UDPSocketFamilies, AJoinThatFailsSaysWhy)
{
    struct Case
    {
        const char* group;
        const char* interfaceName;
        int error;
        const char* textHas;
    };
    const Case cases[] = {
        {"not a group", "", EINVAL, "\"not a group\" is no multicast group"},
        {"192.0.2.7", "", EINVAL, "is no multicast group"},
        {"239.255.77.13", "nosuchif9", ENODEV, "no interface \"nosuchif9\""},
        {"ff02::4f53:44", "nosuchif9", ENODEV, "no interface \"nosuchif9\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.group);
        UDPSocket socket;
        socket.setPort(0);
        socket.setMulticastGroup(c.group, c.interfaceName);
        EXPECT_FALSE(socket.bindSocket(false));
        EXPECT_EQ(socket.getBindError(), c.error);
        EXPECT_NE(socket.getBindErrorText().find(c.textHas), std::string::npos) << socket.getBindErrorText();

        // Without the group the same socket binds, and the reason is gone.
        socket.setMulticastGroup("");
        EXPECT_TRUE(socket.bindSocket(false));
        EXPECT_EQ(socket.getBindError(), 0);
        EXPECT_EQ(socket.getBindErrorText(), "");
    }

    // A port another socket holds: the port and the system's words.
    UDPSocket holder;
    holder.setPort(0);
    ASSERT_TRUE(holder.bindSocket(false));
    UDPSocket second;
    second.setPort(holder.getBoundPort());
    EXPECT_FALSE(second.bindSocket(false));
    EXPECT_EQ(second.getBindError(), EADDRINUSE);
    EXPECT_EQ(second.getBindErrorText(), "Port " + std::to_string(holder.getBoundPort()) + ": " + std::strerror(EADDRINUSE));
}

// A broadcast address is set up for: the system takes the datagram instead of refusing it with
// EACCES, as it still does through the older IPv4 call. Where the system sends it out, a
// receiver on every interface of this machine hears it too.
TEST(UDPSocketFamilies, ABroadcastAddressIsSentTo)
{
    std::vector<std::string> broadcasts{"255.255.255.255"};
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP) != 0
            && (entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr)
            broadcasts.push_back(SocketAddress::fromSystem(entry->ifa_broadaddr, sizeof(sockaddr_in)).toString());
    freeifaddrs(list);

    const Deadline deadline;
    PlainSocket everywhere("0.0.0.0");
    OutSlot ping("/everyone");
    for (const auto& text : broadcasts)
    {
        SCOPED_TRACE(text);
        const auto address = parsed(text.c_str());
        UDPSocket old;
        old.setPort(everywhere.port());
        std::uint32_t v4 = 0;
        ASSERT_TRUE(address.getIPv4(v4));
        EXPECT_EQ(old.sendData("/x", 2, v4), -1);
        EXPECT_EQ(errno, EACCES);

        UDPSocket sender;
        sender.setPort(everywhere.port());
        const auto result = sender.sendBurst(&ping.slot, 1, address);
        int on = 0;
        socklen_t size = sizeof(on);
        ASSERT_EQ(getsockopt(sender.getHandle(), SOL_SOCKET, SO_BROADCAST, &on, &size), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(sender.getSendSetupError(), 0);
        errno = 0;
        const int sent = sender.sendData("/everyone", 9, address);
        EXPECT_NE(errno, EACCES);
        if (sent != 9 || result.sent != 1)
            std::cout << "The system would not send to " << text << " here: " << std::strerror(errno) << std::endl;
        for (int heard = 0; heard < result.sent + (sent == 9 ? 1 : 0); ++heard)
            EXPECT_EQ(everywhere.receive(deadline), "/everyone");
    }
}

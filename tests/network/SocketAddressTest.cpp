// Addresses of both families as users type them and as the system reports them.
#include "network/SocketAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <string>

namespace
{
// One text and what it must parse to. A refused text has AF_UNSPEC, empty strings and both flags
// false, which is also what the address must report after the refusal.
struct ParseCase
{
    const char* text;
    int family;             // AF_UNSPEC: the text is refused
    const char* shown;      // toString
    const char* withPort;   // toStringWithPort, port 9000
    bool multicast;
    bool loopback;
};

const ParseCase parseCases[] = {
    {"192.0.2.7", AF_INET, "192.0.2.7", "192.0.2.7:9000", false, false},
    {"127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1:9000", false, true},
    {"224.0.0.1", AF_INET, "224.0.0.1", "224.0.0.1:9000", true, false},
    {"239.255.255.255", AF_INET, "239.255.255.255", "239.255.255.255:9000", true, false},
    {"223.255.255.255", AF_INET, "223.255.255.255", "223.255.255.255:9000", false, false},
    {"240.0.0.1", AF_INET, "240.0.0.1", "240.0.0.1:9000", false, false},
    {"::1", AF_INET6, "::1", "[::1]:9000", false, true},
    {"[::1]", AF_INET6, "::1", "[::1]:9000", false, true},
    {"FD00::2", AF_INET6, "fd00::2", "[fd00::2]:9000", false, false},
    {"ff02::1", AF_INET6, "ff02::1", "[ff02::1]:9000", true, false},
    {"ff0e::1:2", AF_INET6, "ff0e::1:2", "[ff0e::1:2]:9000", true, false},
    {"fe80::1%lo", AF_INET6, "fe80::1%lo", "[fe80::1%lo]:9000", false, false},
    // An IPv4 address written as IPv6 is the IPv4 address.
    {"::ffff:192.0.2.7", AF_INET, "192.0.2.7", "192.0.2.7:9000", false, false},
    {"::ffff:239.1.2.3", AF_INET, "239.1.2.3", "239.1.2.3:9000", true, false},
    {"", AF_UNSPEC, "", "", false, false},
    {"300.1.1.1", AF_UNSPEC, "", "", false, false},
    {"localhost", AF_UNSPEC, "", "", false, false},
    {"192.0.2.7:9000", AF_UNSPEC, "", "", false, false},
    {"[::1", AF_UNSPEC, "", "", false, false},
    {"[::1]x", AF_UNSPEC, "", "", false, false},
    {"::1::2", AF_UNSPEC, "", "", false, false},
    {"fe80::1%", AF_UNSPEC, "", "", false, false},
    {"fe80::1%nosuchif9", AF_UNSPEC, "", "", false, false},
    {"1.2.3.4%lo", AF_UNSPEC, "", "", false, false},
};
} // namespace

TEST(SocketAddressTest, ParsesNumericTextOfBothFamilies)
{
    for (const auto& c : parseCases)
    {
        SCOPED_TRACE(c.text);
        SocketAddress address;
        // The address is new for each row, so for a refused text the checks below show that parse
        // left it reading as unset.
        ASSERT_EQ(SocketAddress::parse(c.text, address, 9000), c.family != AF_UNSPEC);
        EXPECT_EQ(address.family(), c.family);
        EXPECT_EQ(address.toString(), c.shown);
        EXPECT_EQ(address.toStringWithPort(), c.withPort);
        EXPECT_EQ(address.isMulticast(), c.multicast);
        EXPECT_EQ(address.isLoopback(), c.loopback);
        if (c.family != AF_UNSPEC)
        {
            EXPECT_EQ(address.getPort(), 9000);
            // What the system is given reads back as the same address.
            EXPECT_EQ(SocketAddress::fromSystem(address.get(), address.getSize()), address);
            // True for the IPv4-mapped rows as well, because they are expected to become AF_INET;
            // the value itself is not compared here.
            std::uint32_t v4 = 0;
            EXPECT_EQ(address.getIPv4(v4), c.family == AF_INET);
        }
    }
}

TEST(SocketAddressTest, AScopeIsAnInterfaceByNameOrNumber)
{
    // The index differs between machines, so it is looked up; if_nametoindex returns 0 when there
    // is no such interface.
    const unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    SocketAddress byName, byNumber;
    ASSERT_TRUE(SocketAddress::parse("fe80::1%lo", byName));
    ASSERT_TRUE(SocketAddress::parse("fe80::1%" + std::to_string(lo), byNumber));
    EXPECT_EQ(byName.getScope(), lo);
    EXPECT_EQ(byName, byNumber);
    // The address parsed from a number is still shown with the interface's name, so both spellings
    // give one text.
    EXPECT_EQ(byNumber.toString(), "fe80::1%lo");
}

TEST(SocketAddressTest, BroadcastIsTheAllOnesAddressOrAnInterfaces)
{
    SocketAddress address;
    ASSERT_TRUE(SocketAddress::parse("255.255.255.255", address));
    EXPECT_TRUE(address.isBroadcast());
    for (const char* text : {"127.0.0.1", "192.0.2.7", "239.1.2.3", "::1", "ff02::1"})
    {
        ASSERT_TRUE(SocketAddress::parse(text, address)) << text;
        EXPECT_FALSE(address.isBroadcast()) << text;
    }

    // Each broadcast address the system gives its interfaces is one; their own addresses are not.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int checked = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An entry may have no address at all. The flag is tested before the broadcast address is
        // used because that field shares its storage with the peer address of a point-to-point
        // link.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_BROADCAST) == 0
            || entry->ifa_broadaddr == nullptr)
            continue;
        const auto broadcast = SocketAddress::fromSystem(entry->ifa_broadaddr, sizeof(sockaddr_in));
        const auto own = SocketAddress::fromSystem(entry->ifa_addr, sizeof(sockaddr_in));
        // Whether such an address is a broadcast depends on the interface's netmask and not on its
        // digits alone, so the expected answers come from the system's own list.
        EXPECT_TRUE(broadcast.isBroadcast()) << entry->ifa_name << " " << broadcast.toString();
        EXPECT_FALSE(own.isBroadcast()) << entry->ifa_name << " " << own.toString();
        ++checked;
    }
    // The checks in the loop are EXPECTs, which do not return early, so the list is freed even
    // when one of them fails.
    freeifaddrs(list);
    // A failure recorded further up still fails the test; the skip only tells that the interface
    // part had nothing to work on.
    if (checked == 0)
        GTEST_SKIP() << "no IPv4 interface with a broadcast address here; only 255.255.255.255 was checked";
}

TEST(SocketAddressTest, ANameGivesItsIPv4AddressBeforeItsIPv6One)
{
    // The results are built by hand on the stack, so the order is fixed whatever resolver this
    // machine has. They must outlive the calls below and must not go to freeaddrinfo.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "fd00::7", &v6.sin6_addr), 1);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.9", &v4.sin_addr), 1);

    // The order a resolver that sorts IPv6 first answers in.
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
    second.ai_addrlen = sizeof(v4);
    addrinfo first{};
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
    first.ai_addrlen = sizeof(v6);
    first.ai_next = &second;

    // The IPv4 entry wins although it is second in the list.
    EXPECT_EQ(SocketAddress::pickResolved(&first).toString(), "192.0.2.9");
    // With the link cut only the IPv6 entry is left, and it is taken as the fallback.
    first.ai_next = nullptr;
    EXPECT_EQ(SocketAddress::pickResolved(&first).toString(), "fd00::7");
    EXPECT_FALSE(SocketAddress::pickResolved(nullptr).isValid());

    // Through the system's resolver, numeric text of both families and a name from the hosts file.
    SocketAddress resolved;
    ASSERT_TRUE(SocketAddress::resolve("localhost", resolved, 7000));
    EXPECT_EQ(resolved.toStringWithPort(), "127.0.0.1:7000");
    ASSERT_TRUE(SocketAddress::resolve("::1", resolved));
    EXPECT_TRUE(resolved.isIPv6());
    // A DNS label holds at most 63 characters and .invalid is a reserved domain, so this name
    // cannot resolve even where a resolver answers for unknown names.
    EXPECT_FALSE(SocketAddress::resolve(std::string(64, 'a') + ".invalid", resolved));
}

// Destination texts of both families: numeric text answered at once, a name that has only an
// IPv6 address answered by a look-up thread and read from another thread as it lands, and the
// IPv4 getter left as it was for IPv4 answers.
#include "BayFixture.h"

#include "forwarding/HostResolver.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <thread>

using namespace bay_test;

TEST (HostResolverTest, NumericTextOfEitherFamilyIsAnsweredAtOnce)
{
    // Nothing is looked up for these: a look-up would fail the test.
    std::atomic<int> lookUps { 0 };
    HostResolver resolver (HostResolver::AddressLookup ([&] (const std::string&, SocketAddress&)
    {
        ++lookUps;
        return false;
    }));

    const struct
    {
        const char* text;
        const char* shown;  // empty: failed at once
        bool ipv6;
    } cases[] = {
        { "192.0.2.7", "192.0.2.7", false },
        { "::1", "::1", true },
        { "[fd00::2]", "fd00::2", true },
        { "fe80::1%lo", "fe80::1%lo", true },
        { "::ffff:192.0.2.7", "192.0.2.7", false },
        { "", "", false },
        { "1:2", "", false },
        { "fe80::1%nosuchif9", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto answer = resolver.resolve (c.text);
        const bool expectAnswer = *c.shown != '\0';
        SocketAddress address;
        ASSERT_EQ (answer->get (address), expectAnswer);
        EXPECT_EQ (answer->hasFailed(), ! expectAnswer);
        EXPECT_EQ (answer->isIPv6(), c.ipv6);
        EXPECT_EQ (address.toString(), c.shown);
        EXPECT_EQ (address.getPort(), 0);
        std::uint32_t v4 = 0;
        EXPECT_EQ (answer->get (v4), expectAnswer && ! c.ipv6);
        if (expectAnswer && ! c.ipv6)
        {
            EXPECT_EQ (v4, inet_addr (c.shown));
        }
    }
    EXPECT_EQ (lookUps.load(), 0);
}

TEST (HostResolverTest, ANameWithOnlyAnIPv6AddressResolvesToIt)
{
    const Deadline deadline;
    std::atomic<bool> release { false };
    HostResolver resolver (HostResolver::AddressLookup ([&] (const std::string& name, SocketAddress& address)
    {
        // Held until the reader below is watching, so the answer lands while it reads.
        while (! release.load() && deadline.remainingMs() > 0)
            std::this_thread::yield();
        if (name == "six.example")
            return SocketAddress::parse ("fd00::7", address, 5555);
        if (name == "four.example")
            return SocketAddress::parse ("192.0.2.4", address);
        return false;
    }));

    const auto six = resolver.resolve ("six.example");
    const auto four = resolver.resolve ("four.example");
    const auto none = resolver.resolve ("none.example");
    SocketAddress address;
    EXPECT_FALSE (six->get (address));

    // Another thread reads without a lock while the look-up thread writes.
    std::atomic<bool> seen { false };
    std::string readThere;
    std::thread reader ([&]
    {
        SocketAddress there;
        while (! six->get (there) && deadline.remainingMs() > 0)
            std::this_thread::yield();
        readThere = there.toString();
        seen = true;
    });
    release = true;
    EXPECT_TRUE (deadline.waitFor ([&] { return seen.load(); }));
    reader.join();
    EXPECT_EQ (readThere, "fd00::7");

    ASSERT_TRUE (six->get (address));
    EXPECT_TRUE (six->isIPv6());
    EXPECT_EQ (address.toString(), "fd00::7");
    EXPECT_EQ (address.getPort(), 0) << "an answer is an address without a port";
    std::uint32_t v4 = 0;
    EXPECT_FALSE (six->get (v4)) << "an IPv6 answer has no IPv4 address";
    EXPECT_FALSE (six->hasFailed());

    EXPECT_TRUE (deadline.waitFor ([&] { return four->get (v4); }));
    EXPECT_EQ (v4, inet_addr ("192.0.2.4"));
    EXPECT_FALSE (four->isIPv6());
    EXPECT_TRUE (deadline.waitFor ([&] { return none->hasFailed(); }));
    EXPECT_FALSE (none->get (address));
}

TEST (HostResolverTest, TheSystemsResolverAnswersIPv6TextAndHostNames)
{
    const Deadline deadline;
    HostResolver resolver;
    const auto six = resolver.resolve ("::1");
    const auto named = resolver.resolve ("localhost");
    SocketAddress address;
    ASSERT_TRUE (six->get (address));
    EXPECT_TRUE (address.isLoopback());
    EXPECT_TRUE (address.isIPv6());
    EXPECT_TRUE (deadline.waitFor ([&] { return named->get (address) || named->hasFailed(); }));
    // localhost is IPv4 in every hosts file; where it also has ::1 the IPv4 address still wins.
    std::uint32_t v4 = 0;
    EXPECT_TRUE (named->get (v4));
    EXPECT_EQ (v4, htonl (INADDR_LOOPBACK));
}

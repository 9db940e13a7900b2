// What the patch bay counts and hands to a message monitor, with real UDP on 127.0.0.1: counters
// exact after a known number of datagrams, undeliverable sends counted as failures, and a
// monitor's queue filled only while the monitor is on.
#include "BayFixture.h"

#include <arpa/inet.h>

using namespace bay_test;

namespace
{
    std::string datagram (int n)
    {
        return "datagram " + std::to_string (n);
    }

    std::string text (const std::vector<char>& bytes)
    {
        return std::string (bytes.begin(), bytes.end());
    }

    PatchBay::Traffic traffic (std::uint64_t sent, std::uint64_t failed) { return { sent, failed }; }
}

// Beside PatchBay, where the comparisons of gtest find them.
static bool operator== (const PatchBay::Traffic& a, const PatchBay::Traffic& b)
{
    return a.sent == b.sent && a.failed == b.failed;
}

[[maybe_unused]] static std::ostream& operator<< (std::ostream& out, const PatchBay::Traffic& traffic)
{
    return out << "{ sent " << traffic.sent << ", failed " << traffic.failed << " }";
}

class PatchBayTrafficTest : public BayTest {};

TEST_F (PatchBayTrafficTest, CountersAreExactAfterAKnownNumberOfDatagrams)
{
    const auto listen = listenOnAnyPort();
    const auto other = listenOnAnyPort ("other");
    UdpPeer first, second;
    const auto firstWire = wireTo (listen, first);
    const auto firstSend = bay->getWire (firstWire)->send;
    // The second send port is fed by both listen ports: its traffic is the sum of two wires.
    const auto secondSend = sendPortTo (second);
    const auto secondWire = bay->addWire (listen, secondSend);
    const auto otherWire = bay->addWire (other, secondSend);

    constexpr int count = 40, otherCount = 7;
    for (int n = 0; n < count; ++n)
        send (listen, datagram (n));
    for (int n = 0; n < otherCount; ++n)
        send (other, datagram (100 + n));
    EXPECT_EQ (receives (first, count), count);
    EXPECT_EQ (receives (second, count + otherCount), count + otherCount);

    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (secondWire).sent == count
                                             && bay->getWireTraffic (otherWire).sent == otherCount; }));
    EXPECT_EQ (bay->getReceived (listen), static_cast<std::uint64_t> (count));
    EXPECT_EQ (bay->getReceived (other), static_cast<std::uint64_t> (otherCount));
    EXPECT_EQ (bay->getWireTraffic (firstWire), traffic (count, 0));
    EXPECT_EQ (bay->getWireTraffic (secondWire), traffic (count, 0));
    EXPECT_EQ (bay->getWireTraffic (otherWire), traffic (otherCount, 0));
    EXPECT_EQ (bay->getSendTraffic (firstSend), traffic (count, 0));
    EXPECT_EQ (bay->getSendTraffic (secondSend), traffic (count + otherCount, 0));

    // A send port sums the wires it has now; a wire made again is a new one, counting from nothing.
    ASSERT_TRUE (bay->removeWire (secondWire));
    EXPECT_EQ (bay->getSendTraffic (secondSend), traffic (otherCount, 0));
    EXPECT_EQ (bay->getWireTraffic (secondWire), traffic (0, 0));
    const auto renewed = bay->addWire (listen, secondSend);
    EXPECT_NE (renewed, secondWire);
    EXPECT_EQ (bay->getWireTraffic (renewed), traffic (0, 0));
    EXPECT_EQ (bay->getReceived (listen), static_cast<std::uint64_t> (count));
}

TEST_F (PatchBayTrafficTest, SendsThatCannotBeDeliveredAreFailuresAndTheOtherWiresCarryOn)
{
    // No name resolves here, so no name server is asked.
    bay = std::make_unique<PatchBay> (std::make_shared<HostResolver> ([] (const std::string&, std::uint32_t&) { return false; }));
    const auto listen = listenOnAnyPort();
    UdpPeer open;
    const auto closedWire = bay->addWire (listen, bay->addSendPort ("closed", "127.0.0.1", portNobodyListensOn));
    const auto unknownWire = bay->addWire (listen, bay->addSendPort ("unknown", "no-such-host.invalid", open.port()));
    bay->addWire (listen, bay->addSendPort ("port 0", "127.0.0.1", 0));
    // Last, behind every broken one.
    const auto openWire = wireTo (listen, open);

    // One at a time, so the refusal of each reaches the wire's socket before the next send, which
    // is where the system reports it: the last one's is still waiting at the end.
    constexpr int count = 10;
    for (int n = 0; n < count; ++n)
    {
        send (listen, datagram (n));
        ASSERT_TRUE (arrives (open, datagram (n))) << "the open destination misses nothing";
    }
    // The open wire is counted last.
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (openWire).sent == count; }));
    EXPECT_EQ (bay->getWireTraffic (closedWire).failed, static_cast<std::uint64_t> (count - 1));
    EXPECT_EQ (bay->getWireTraffic (closedWire).sent, static_cast<std::uint64_t> (count)) << "each datagram is still tried";
    EXPECT_EQ (bay->getWireTraffic (unknownWire), traffic (0, count));
    EXPECT_EQ (bay->getWireTraffic (openWire), traffic (count, 0));
    EXPECT_TRUE (staysQuiet (open)) << "nothing went to the unknown host";
}

TEST_F (PatchBayTrafficTest, WithCountingOffNothingIsCountedAndForwardingGoesOn)
{
    const auto listen = listenOnAnyPort();
    UdpPeer open;
    const auto closedWire = bay->addWire (listen, bay->addSendPort ("closed", "127.0.0.1", portNobodyListensOn));
    const auto openWire = wireTo (listen, open);
    send (listen, datagram (0));
    ASSERT_TRUE (arrives (open, datagram (0)));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (openWire).sent == 1; }));

    bay->setCountingTraffic (false);
    for (int n = 1; n <= 5; ++n)
    {
        send (listen, datagram (n));
        ASSERT_TRUE (arrives (open, datagram (n)));
    }
    // The closed wire comes first, so its sends are done by the time the open one's arrive.
    EXPECT_EQ (bay->getReceived (listen), 1u);
    EXPECT_EQ (bay->getWireTraffic (openWire), traffic (1, 0));
    EXPECT_EQ (bay->getWireTraffic (closedWire), traffic (1, 0));

    bay->setCountingTraffic (true);
    send (listen, datagram (6));
    ASSERT_TRUE (arrives (open, datagram (6)));
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (openWire).sent == 2; }));
    EXPECT_EQ (bay->getReceived (listen), 2u);
}

TEST_F (PatchBayTrafficTest, TheMonitorQueueFillsOnlyWhileMonitoringIsOn)
{
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    const auto wire = wireTo (listen, destination);
    send (listen, "before");
    ASSERT_TRUE (arrives (destination, "before"));

    auto* queue = bay->startMonitoring (listen);
    ASSERT_NE (queue, nullptr);
    EXPECT_TRUE (bay->isMonitoring (listen));
    MonitorQueue::Arrival arrival;
    std::vector<char> bytes;
    EXPECT_FALSE (queue->pop (arrival, bytes)) << "what came before the monitor is not in it";

    const std::string binary ("\0\x01/not\xff", 7);
    const std::string payloads[] = { "first", binary, "" };
    for (const auto& payload : payloads)
        send (listen, payload);
    for (const auto& payload : payloads)
        ASSERT_TRUE (arrives (destination, payload));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == 4; }));

    const auto before = juce::Time::currentTimeMillis();
    for (const auto& payload : payloads)
    {
        ASSERT_TRUE (queue->pop (arrival, bytes)) << "counted, so already queued";
        EXPECT_EQ (text (bytes), payload);
        EXPECT_EQ (arrival.length, static_cast<int> (payload.size()));
        EXPECT_EQ (arrival.senderAddress, htonl (INADDR_LOOPBACK));
        EXPECT_EQ (arrival.senderPort, sender.port());
        EXPECT_LE (arrival.milliseconds, before);
        EXPECT_GT (arrival.milliseconds, before - 60000);
    }
    EXPECT_FALSE (queue->pop (arrival, bytes));

    // Without wires the port is still read while monitored; what it gets goes nowhere else.
    ASSERT_TRUE (bay->removeWire (wire));
    send (listen, "unwired");
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == 5; }));
    ASSERT_TRUE (queue->pop (arrival, bytes));
    EXPECT_EQ (text (bytes), "unwired");
    EXPECT_TRUE (staysQuiet (destination, 0));

    // Off, nothing is copied; on again, the queue starts empty.
    send (listen, "left behind");
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == 6; }));
    bay->stopMonitoring (listen);
    EXPECT_FALSE (bay->isMonitoring (listen));
    wireTo (listen, destination);
    send (listen, "after");
    ASSERT_TRUE (arrives (destination, "after"));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == 7; }));
    EXPECT_EQ (bay->startMonitoring (listen), queue);
    EXPECT_FALSE (queue->pop (arrival, bytes)) << text (bytes);
}

TEST_F (PatchBayTrafficTest, AFullMonitorQueueDropsAndCountsWhileForwardingGoesOn)
{
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    wireTo (listen, destination);
    auto* queue = bay->startMonitoring (listen);
    ASSERT_NE (queue, nullptr);

    // Each 60,000-byte datagram takes that much of the queue: it holds fewer than twenty.
    const std::string large (60000, 'L');
    constexpr int count = 30;
    for (int n = 0; n < count; ++n)
    {
        send (listen, large);
        ASSERT_TRUE (arrives (destination, large)) << n;
    }
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == count; }));
    MonitorQueue::Arrival arrival;
    std::vector<char> bytes;
    int queued = 0;
    while (queue->pop (arrival, bytes))
    {
        EXPECT_EQ (text (bytes), large);
        ++queued;
    }
    EXPECT_EQ (static_cast<std::uint64_t> (queued) + queue->getDropped(), static_cast<std::uint64_t> (count));
    EXPECT_LT (queued, count);
    EXPECT_GT (queued, 0);
}

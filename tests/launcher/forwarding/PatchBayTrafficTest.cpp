// What a forwarding thread counts and hands to a message monitor, with real UDP on 127.0.0.1:
// counters exact after a known number of datagrams, refused sends counted as failures, and the
// monitor's queue filled only while a monitor is on.
#include "forwarding/OSCThread.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>

namespace
{
    constexpr int arrivalMs = 2000;  // generous: the ThreadSanitizer build is slow
    constexpr int quietMs = 200;

    /** Waits for a counter the forwarding thread bumps after its send has already arrived. */
    bool reaches (const std::function<bool()>& condition)
    {
        // The condition is asked once per turn: it may take something (a queue's pop).
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + arrivalMs;
        for (;;)
        {
            if (condition())
                return true;
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return false;
            juce::Thread::yield();
        }
    }

    std::string datagram (int n)
    {
        return "datagram " + std::to_string (n);
    }
}

TEST (OSCThreadTraffic, CountersAreExactAfterAKnownNumberOfDatagrams)
{
    OSCThread thread (0);
    const auto listenPort = thread.getBoundListenPort();
    UdpPeer sender, first, second;
    thread.addSendDestination ("127.0.0.1", first.port());
    thread.addSendDestination ("127.0.0.1", second.port());

    constexpr int count = 40;
    for (int n = 0; n < count; ++n)
        ASSERT_TRUE (sender.sendTo (listenPort, datagram (n)));
    for (const auto* peer : { &first, &second })
        for (int n = 0; n < count; ++n)
            ASSERT_TRUE (peer->receive (arrivalMs).has_value()) << n;

    ASSERT_TRUE (reaches ([&] { return thread.getDestinationTraffic().size() == 2 && thread.getDestinationTraffic()[1].sent == count; }));
    EXPECT_EQ (thread.getReceivedCount(), static_cast<std::uint64_t> (count));
    const auto traffic = thread.getDestinationTraffic();
    for (const auto& destination : traffic)
    {
        EXPECT_EQ (destination.sent, static_cast<std::uint64_t> (count));
        EXPECT_EQ (destination.failed, 0u);
    }
    EXPECT_NE (traffic[0].id, traffic[1].id);

    // A destination taken away and added again is a new one, counting from nothing.
    thread.removeSendDestination ("127.0.0.1", first.port());
    thread.addSendDestination ("127.0.0.1", first.port());
    const auto renewed = thread.getDestinationTraffic();
    ASSERT_EQ (renewed.size(), 2u);
    EXPECT_EQ (renewed[0].id, traffic[1].id);
    EXPECT_NE (renewed[1].id, traffic[0].id);
    EXPECT_EQ (renewed[1].sent, 0u);

    // Switched off, nothing is counted, and forwarding goes on.
    thread.setCountingTraffic (false);
    ASSERT_TRUE (sender.sendTo (listenPort, "uncounted"));
    ASSERT_TRUE (first.receive (arrivalMs).has_value());
    ASSERT_TRUE (second.receive (arrivalMs).has_value());
    EXPECT_EQ (thread.getReceivedCount(), static_cast<std::uint64_t> (count));
}

TEST (OSCThreadTraffic, SendsToAClosedPortAndToAnUnknownHostAreFailures)
{
    OSCThread thread (0);
    const auto listenPort = thread.getBoundListenPort();
    UdpPeer sender, open;
    const auto closedPort = pickFreeUdpPort();
    thread.addSendDestination ("127.0.0.1", closedPort);
    thread.addSendDestination ("127.0.0.1", open.port());
    thread.addSendDestination ("no-such-host.invalid", open.port());

    // One at a time, so the refusal of each reaches the thread before the next send, which is
    // where the system reports it: the last one's is still waiting at the end.
    constexpr int count = 10;
    for (int n = 0; n < count; ++n)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, datagram (n)));
        const auto got = open.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << n;
        EXPECT_EQ (got->bytes, datagram (n)) << "the open destination misses nothing";
    }
    ASSERT_TRUE (reaches ([&] { return thread.getDestinationTraffic()[0].failed == count - 1
                                    && thread.getDestinationTraffic()[2].failed == count; }))
        << thread.getDestinationTraffic()[0].failed << " " << thread.getDestinationTraffic()[2].failed;
    const auto traffic = thread.getDestinationTraffic();
    EXPECT_EQ (traffic[0].sent, static_cast<std::uint64_t> (count)) << "each datagram is still tried";
    EXPECT_EQ (traffic[1].sent, static_cast<std::uint64_t> (count));
    EXPECT_EQ (traffic[1].failed, 0u);
    EXPECT_EQ (traffic[2].sent, 0u);
    EXPECT_FALSE (open.receive (quietMs).has_value()) << "nothing went to the unknown host";
}

TEST (OSCThreadTraffic, TheMonitorQueueFillsOnlyWhileAMonitorIsOn)
{
    OSCThread thread (0);
    const auto listenPort = thread.getBoundListenPort();
    UdpPeer sender, destination;
    thread.addSendDestination ("127.0.0.1", destination.port());

    ASSERT_TRUE (sender.sendTo (listenPort, "before"));
    ASSERT_TRUE (destination.receive (arrivalMs).has_value());

    auto& queue = thread.startMonitoring();
    EXPECT_TRUE (thread.isMonitoring());
    MonitorQueue::Arrival arrival;
    std::vector<char> bytes;
    EXPECT_FALSE (queue.pop (arrival, bytes)) << "what came before the monitor is not in it";

    const std::string binary ("\0\x01/not\xff", 7);
    for (const auto& payload : { std::string ("first"), binary, std::string() })
        ASSERT_TRUE (sender.sendTo (listenPort, payload));
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE (destination.receive (arrivalMs).has_value());
    ASSERT_TRUE (reaches ([&] { return thread.getReceivedCount() == 4; }));

    const auto before = juce::Time::currentTimeMillis();
    for (const auto& payload : { std::string ("first"), binary, std::string() })
    {
        ASSERT_TRUE (reaches ([&] { return queue.pop (arrival, bytes); }));
        EXPECT_EQ (std::string (bytes.begin(), bytes.end()), payload);
        EXPECT_EQ (arrival.length, static_cast<int> (payload.size()));
        EXPECT_EQ (arrival.senderAddress, htonl (INADDR_LOOPBACK));
        EXPECT_EQ (arrival.senderPort, sender.port());
        EXPECT_LE (arrival.milliseconds, before);
        EXPECT_GT (arrival.milliseconds, before - 60000);
    }
    EXPECT_FALSE (queue.pop (arrival, bytes));

    // A port without destinations is read while its monitor is on; what it gets goes nowhere else.
    thread.removeSendDestination ("127.0.0.1", destination.port());
    ASSERT_TRUE (sender.sendTo (listenPort, "unwired"));
    ASSERT_TRUE (reaches ([&] { return thread.getReceivedCount() == 5; }));
    ASSERT_TRUE (reaches ([&] { return queue.pop (arrival, bytes); }));
    EXPECT_EQ (std::string (bytes.begin(), bytes.end()), "unwired");

    thread.stopMonitoring();
    EXPECT_FALSE (thread.isMonitoring());
    thread.addSendDestination ("127.0.0.1", destination.port());
    ASSERT_TRUE (sender.sendTo (listenPort, "after"));
    ASSERT_TRUE (destination.receive (arrivalMs).has_value());
    ASSERT_TRUE (reaches ([&] { return thread.getReceivedCount() == 6; }));
    EXPECT_FALSE (queue.pop (arrival, bytes)) << "nothing is copied once the monitor is off";
}

TEST (OSCThreadTraffic, AFullMonitorQueueDropsAndCountsWhileForwardingGoesOn)
{
    OSCThread thread (0);
    const auto listenPort = thread.getBoundListenPort();
    UdpPeer sender, destination;
    thread.addSendDestination ("127.0.0.1", destination.port());
    auto& queue = thread.startMonitoring();

    // Each 60,000-byte datagram takes that much of the queue: it holds fewer than twenty.
    const std::string large (60000, 'L');
    constexpr int count = 30;
    for (int n = 0; n < count; ++n)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, large));
        const auto got = destination.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << n;
        EXPECT_EQ (got->bytes.size(), large.size());
    }
    ASSERT_TRUE (reaches ([&] { return thread.getReceivedCount() == count; }));
    MonitorQueue::Arrival arrival;
    std::vector<char> bytes;
    int queued = 0;
    while (queue.pop (arrival, bytes))
        ++queued;
    EXPECT_EQ (static_cast<std::uint64_t> (queued) + queue.getDropped(), static_cast<std::uint64_t> (count));
    EXPECT_LT (queued, count);
    EXPECT_GT (queued, 0);
}

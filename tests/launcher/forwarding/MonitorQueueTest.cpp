// The queue from a forwarding thread to a message monitor: datagrams come out whole and in
// order, across the end of the ring; a full queue drops and counts; and a producer and a consumer
// on two threads lose nothing they do not count.
#include "forwarding/MonitorQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
    MonitorQueue::Arrival arrivalOf (const std::string& bytes, std::uint16_t port = 9000)
    {
        MonitorQueue::Arrival arrival;
        arrival.milliseconds = 1234567;
        arrival.senderAddress = 0x0100007f;
        arrival.senderPort = port;
        arrival.length = static_cast<int> (bytes.size());
        return arrival;
    }

    std::string datagram (int number, int length)
    {
        std::string bytes (static_cast<size_t> (length), '\0');
        for (int i = 0; i < length; ++i)
            bytes[static_cast<size_t> (i)] = static_cast<char> (number * 31 + i);
        return bytes;
    }
}

TEST (MonitorQueueTest, DatagramsComeOutWholeAndInOrderAcrossTheEndOfTheRing)
{
    MonitorQueue queue (1024);
    ASSERT_EQ (queue.getCapacity(), 1024u);
    std::vector<char> bytes;
    MonitorQueue::Arrival arrival;
    EXPECT_FALSE (queue.pop (arrival, bytes));

    // Lengths that do not divide the ring, so records meet its end at every offset.
    const int lengths[] = { 0, 1, 176, 33, 300, 7, 64, 250 };
    int pushed = 0, popped = 0;
    for (int round = 0; round < 200; ++round)
    {
        const int length = lengths[round % 8];
        const auto sent = datagram (pushed, length);
        ASSERT_TRUE (queue.push (arrivalOf (sent, static_cast<std::uint16_t> (pushed)), sent.data())) << round;
        ++pushed;
        // Keep two in the queue, so the reader trails the writer.
        while (pushed - popped > 2)
        {
            ASSERT_TRUE (queue.pop (arrival, bytes));
            const auto expected = datagram (popped, lengths[popped % 8]);
            EXPECT_EQ (std::string (bytes.begin(), bytes.end()), expected) << popped;
            EXPECT_EQ (arrival.length, static_cast<int> (expected.size()));
            EXPECT_EQ (arrival.senderPort, popped);
            EXPECT_EQ (arrival.senderAddress, 0x0100007fu);
            EXPECT_EQ (arrival.milliseconds, 1234567);
            ++popped;
        }
    }
    EXPECT_EQ (queue.getDropped(), 0u);
}

TEST (MonitorQueueTest, AFullQueueDropsAndCountsUntilThereIsRoomAgain)
{
    MonitorQueue queue (4096);
    const auto game = datagram (1, 176);  // 64 + 192 bytes in the ring
    int accepted = 0;
    while (queue.push (arrivalOf (game), game.data()))
        ++accepted;
    EXPECT_EQ (accepted, 4096 / 256);
    EXPECT_EQ (queue.getDropped(), 1u);
    EXPECT_FALSE (queue.push (arrivalOf (game), game.data()));
    EXPECT_EQ (queue.getDropped(), 2u);

    // A datagram larger than the whole ring can never go in.
    const auto huge = datagram (2, 5000);
    std::vector<char> bytes;
    MonitorQueue::Arrival arrival;
    while (queue.pop (arrival, bytes)) {}
    EXPECT_FALSE (queue.push (arrivalOf (huge), huge.data()));
    EXPECT_EQ (queue.getDropped(), 3u);

    EXPECT_TRUE (queue.push (arrivalOf (game), game.data()));
    ASSERT_TRUE (queue.pop (arrival, bytes));
    EXPECT_EQ (std::string (bytes.begin(), bytes.end()), game);
}

TEST (MonitorQueueTest, AProducerAndAConsumerOnTwoThreadsLoseOnlyWhatTheyCount)
{
    MonitorQueue queue (8192);
    constexpr int total = 20000;
    std::atomic<bool> done { false };
    std::thread producer ([&]
    {
        for (int n = 0; n < total; ++n)
        {
            const auto bytes = datagram (n, 16 + n % 200);
            auto arrival = arrivalOf (bytes);
            arrival.milliseconds = n;
            queue.push (arrival, bytes.data());
        }
        done.store (true);
    });

    int received = 0;
    std::int64_t last = -1;
    std::vector<char> bytes;
    MonitorQueue::Arrival arrival;
    for (;;)
    {
        const bool finished = done.load();
        while (queue.pop (arrival, bytes))
        {
            const auto n = static_cast<int> (arrival.milliseconds);
            ASSERT_GT (n, last) << "in order";
            ASSERT_EQ (std::string (bytes.begin(), bytes.end()), datagram (n, 16 + n % 200)) << n;
            last = n;
            ++received;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ (static_cast<std::uint64_t> (received) + queue.getDropped(), static_cast<std::uint64_t> (total));
    EXPECT_GT (received, 0);
}

#include "network/SocketSetup.h"
#include "network/SocketWakeUp.h"
#include "network/UDPSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Polls as a receive loop would, for up to two seconds; returns the datagram or nothing.
std::string receiveWithin(UDPSocket& socket, int& length)
{
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline)
    {
        socket.waitForData(50);
        const char* bytes = socket.getData(length);
        if (length > 0)
            return std::string(bytes, static_cast<size_t>(length));
    }
    return {};
}

// A receiving socket on a port the system picks, so parallel test runs never clash.
struct Receiver
{
    UDPSocket socket;
    std::uint16_t port = 0;

    explicit Receiver(bool localOnly = false)
    {
        socket.setPort(0);
        EXPECT_TRUE(socket.bindSocket(localOnly));
        port = socket.getBoundPort();
        EXPECT_NE(port, 0);
    }
};

} // namespace

TEST(UDPSocket, BoundSocketReceivesADatagramWithItsLength)
{
    Receiver receiver;
    UDPSocket sender("127.0.0.1", receiver.port);
    const std::string payload("/highScore\0\0,i\0\0\0\0\0\x07", 20);
    ASSERT_EQ(sender.sendData(payload.data(), static_cast<int>(payload.size())), 20);

    int length = 0;
    EXPECT_EQ(receiveWithin(receiver.socket, length), payload);
    EXPECT_EQ(length, 20);
}

TEST(UDPSocket, HostNamesAreResolvedOnSend)
{
    Receiver receiver;
    UDPSocket sender("localhost", receiver.port);
    ASSERT_EQ(sender.sendData("ping", 4), 4);
    int length = 0;
    EXPECT_EQ(receiveWithin(receiver.socket, length), "ping");

    // A label of 64 characters breaks the rules for host names, so the resolver refuses it at
    // once, with or without a network to ask.
    sender.setAddress(std::string(64, 'a') + ".invalid");
    EXPECT_EQ(sender.sendData("ping", 4), -1);
    sender.setAddress("");
    EXPECT_EQ(sender.sendData("ping", 4), -1);
}

TEST(UDPSocket, EmptyPollReturnsNullAndMinusOneWithoutBlocking)
{
    Receiver receiver;
    const auto start = Clock::now();
    int length = 0;
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(receiver.socket.getData(length), nullptr);
        EXPECT_EQ(length, -1);
    }
    // Twenty polls of 25 microseconds each; a bound so generous that only a read that blocks
    // (rather than a busy machine) breaks it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(UDPSocket, RebindMovesTheSocketToTheNewPort)
{
    Receiver receiver;
    const std::uint16_t oldPort = receiver.port;

    receiver.socket.setPort(0);
    ASSERT_TRUE(receiver.socket.bindSocket(false));
    const std::uint16_t newPort = receiver.socket.getBoundPort();
    ASSERT_NE(newPort, oldPort);

    UDPSocket sender("127.0.0.1", oldPort);
    sender.sendData("old", 3);
    sender.setPort(newPort);
    sender.sendData("new", 3);

    int length = 0;
    EXPECT_EQ(receiveWithin(receiver.socket, length), "new");
    // The old port was released with the old socket, so it can be bound again.
    UDPSocket reuse;
    reuse.setPort(oldPort);
    EXPECT_TRUE(reuse.bindSocket(false));
}

TEST(UDPSocket, LongDatagramArrivesCut)
{
    Receiver receiver;
    std::vector<char> payload(20000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    UDPSocket sender("127.0.0.1", receiver.port);
    ASSERT_EQ(sender.sendData(payload.data(), static_cast<int>(payload.size())), 20000);

    int length = 0;
    const std::string received = receiveWithin(receiver.socket, length);
    ASSERT_EQ(length, UDPSocket::maxDatagramSize);
    EXPECT_EQ(received, std::string(payload.data(), UDPSocket::maxDatagramSize));
}

TEST(UDPSocket, EmptyDatagramReportsMinusOneWithText)
{
    Receiver receiver;
    UDPSocket sender("127.0.0.1", receiver.port);
    ASSERT_EQ(sender.sendData(nullptr, 0), 0);

    ASSERT_EQ(receiver.socket.waitForData(2000), UDPSocket::WaitResult::readable);
    int length = 0;
    const char* bytes = receiver.socket.getData(length);
    EXPECT_EQ(length, -1);
    ASSERT_NE(bytes, nullptr);
    EXPECT_STREQ(bytes, "Received an empty packet?");
}

TEST(UDPSocket, BindFailureIsPrintedWithTheErrorNumber)
{
    Receiver holder;
    UDPSocket second;
    second.setPort(holder.port);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(second.bindSocket(false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UDPSocket bind error: " + std::to_string(EADDRINUSE) + "\n");

    // Unbound, it never receives, and polling stays harmless.
    int length = 0;
    EXPECT_EQ(second.getData(length), nullptr);
    EXPECT_EQ(length, -1);
}

TEST(UDPSocket, LocalOnlyBindsToLoopback)
{
    for (const bool localOnly : {true, false})
    {
        Receiver receiver(localOnly);
        // Another loopback address on the same port is free only if the socket took 127.0.0.1
        // alone rather than every interface.
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(probe, 0);
        sockaddr_in other{};
        other.sin_family = AF_INET;
        other.sin_port = htons(receiver.port);
        inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
        const bool otherFree = bind(probe, reinterpret_cast<const sockaddr*>(&other), sizeof(other)) == 0;
        close(probe);
        EXPECT_EQ(otherFree, localOnly);

        UDPSocket sender("127.0.0.1", receiver.port);
        sender.sendData("x", 1);
        int length = 0;
        EXPECT_EQ(receiveWithin(receiver.socket, length), "x");
    }
}

TEST(UDPSocket, SocketLayerStartsOnce)
{
    UDPSocket first;
    UDPSocket second("127.0.0.1", 9);
    EXPECT_EQ(SocketSetup::getStartCount(), 1);
    EXPECT_EQ(&SocketSetup::getInstance(), &SocketSetup::getInstance());
}

// The machine's own address, checked against what the system's older host look-up says of the
// host name: one of its IPv4 addresses, or empty exactly when the name does not resolve.
TEST(UDPSocket, IpAddressIsTheHostNamesAddress)
{
    char hostName[256] = {};
    ASSERT_EQ(gethostname(hostName, sizeof(hostName) - 1), 0);
    std::vector<std::string> addresses;
    if (const hostent* host = gethostbyname(hostName); host != nullptr && host->h_addrtype == AF_INET)
        for (char** entry = host->h_addr_list; *entry != nullptr; ++entry)
        {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, *entry, text, sizeof(text));
            addresses.push_back(text);
        }

    const std::string address = UDPSocket::getIpAddress();
    if (addresses.empty())
        EXPECT_EQ(address, "") << hostName;
    else
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), address), addresses.end())
            << hostName << " gave \"" << address << "\"";
}

TEST(UDPSocket, MulticastGroupIsJoinedOrRejected)
{
    UDPSocket bad;
    bad.setPort(0);
    bad.setMulticastGroup("not a group");
    EXPECT_FALSE(bad.bindSocket(false));

    // Joining needs a multicast-capable interface, which a bare sandbox may lack; where the join
    // works, the socket must also receive what is sent to the group.
    UDPSocket member;
    member.setPort(0);
    member.setMulticastGroup("239.255.42.99");
    if (!member.bindSocket(false))
        GTEST_SKIP() << "no interface can join a multicast group here";
    UDPSocket sender("239.255.42.99", member.getBoundPort());
    if (sender.sendData("group", 5) != 5)
        GTEST_SKIP() << "no route for multicast here";
    int length = 0;
    EXPECT_EQ(receiveWithin(member, length), "group");
}

TEST(UDPSocket, WaitReportsTimeOutReadableAndWakeUp)
{
    Receiver receiver;
    SocketWakeUp wakeUp;
    EXPECT_EQ(receiver.socket.waitForData(1, &wakeUp), UDPSocket::WaitResult::timedOut);

    wakeUp.signal();
    wakeUp.signal();
    EXPECT_EQ(receiver.socket.waitForData(5000, &wakeUp), UDPSocket::WaitResult::wokenUp);
    // Both signals were consumed by the one wake-up.
    EXPECT_EQ(receiver.socket.waitForData(1, &wakeUp), UDPSocket::WaitResult::timedOut);

    UDPSocket sender("127.0.0.1", receiver.port);
    sender.sendData("abc", 3);
    EXPECT_EQ(receiver.socket.waitForData(5000, &wakeUp), UDPSocket::WaitResult::readable);
    int length = 0;
    receiver.socket.getData(length);
    EXPECT_EQ(length, 3);
}

TEST(UDPSocket, AnotherThreadWakesABlockedWait)
{
    Receiver receiver;
    SocketWakeUp wakeUp;
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop.load())
            receiver.socket.waitForData(10000, &wakeUp);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = Clock::now();
    stop = true;
    wakeUp.signal();
    waiter.join();
    // Far below the ten-second time-out: the signal, not the time-out, ended the wait.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// The launcher's forwarding thread waits outside its lock while the message thread rebinds the
// listen socket under it; the waiting thread must then receive on the new port.
TEST(UDPSocket, RebindWhileAnotherThreadWaitsAndReceives)
{
    UDPSocket listener;
    listener.setPort(0);
    ASSERT_TRUE(listener.bindSocket(false));
    SocketWakeUp wakeUp;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};

    std::thread forwarder([&] {
        while (!stop.load())
        {
            if (listener.waitForData(50, &wakeUp) != UDPSocket::WaitResult::readable)
                continue;
            std::lock_guard<std::mutex> guard(lock);
            int length = 0;
            listener.getData(length);
            if (length > 0)
                ++received;
        }
    });

    std::uint16_t port = 0;
    for (int round = 0; round < 20; ++round)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            listener.setPort(0);
            // Not ASSERT: returning while the forwarder runs would end the process, not the test.
            EXPECT_TRUE(listener.bindSocket(false));
            port = listener.getBoundPort();
        }
        wakeUp.signal();
    }
    UDPSocket sender("127.0.0.1", port);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (received.load() == 0 && Clock::now() < deadline)
    {
        sender.sendData("moved", 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    wakeUp.signal();
    forwarder.join();
    EXPECT_GT(received.load(), 0);
}

// Bursts of one take a different road through the system than longer ones; both must give the
// same datagrams, lengths and senders, in order, and both must count refusals.
TEST(UDPSocket, BurstsOfEverySizeCarryTheSameDatagramsAndSenders)
{
    for (const int burst : {1, 2, 5})
    {
        SCOPED_TRACE("burst of " + std::to_string(burst));
        Receiver receiver(true);
        receiver.socket.setReceiveTimeout(2000);
        ASSERT_TRUE(receiver.socket.bindSocket(true));  // the time-out applies from the next bind
        const auto port = receiver.socket.getBoundPort();
        Receiver origin(true);

        // Five datagrams of different lengths, one of them empty, sent as bursts of that size.
        const std::vector<std::string> payloads{std::string("a"), std::string(), std::string(176, 'x'),
                                                std::string("/p\0\0,f\0\0\x3f\x80\0\0", 12), std::string(1000, 'z')};
        std::vector<std::vector<char>> storage(payloads.size(), std::vector<char>(2048));
        std::vector<UDPSocket::BurstSlot> slots(payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i)
        {
            std::memcpy(storage[i].data(), payloads[i].data(), payloads[i].size());
            slots[i] = {storage[i].data(), 2048, static_cast<int>(payloads[i].size())};
        }
        std::uint32_t loopback = 0;
        ASSERT_TRUE(UDPSocket::parseDottedAddress("127.0.0.1", loopback));
        origin.socket.setPort(port);
        for (size_t first = 0; first < payloads.size(); first += static_cast<size_t>(burst))
        {
            const int count = std::min(burst, static_cast<int>(payloads.size() - first));
            const auto result = origin.socket.sendBurst(slots.data() + first, count, loopback);
            EXPECT_EQ(result.sent, count);
            EXPECT_EQ(result.failed, 0);
        }

        std::vector<std::vector<char>> into(payloads.size(), std::vector<char>(2048));
        std::vector<UDPSocket::BurstSlot> received(payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i)
            received[i] = {into[i].data(), 2048};
        size_t taken = 0;
        while (taken < payloads.size())
        {
            const int want = std::min(burst, static_cast<int>(payloads.size() - taken));
            const int got = receiver.socket.receiveBurst(received.data() + taken, want, true);
            ASSERT_GT(got, 0) << "after " << taken << " datagrams";
            ASSERT_LE(got, want);
            taken += static_cast<size_t>(got);
        }
        for (size_t i = 0; i < payloads.size(); ++i)
        {
            EXPECT_EQ(std::string(received[i].data, static_cast<size_t>(received[i].length)), payloads[i]) << i;
            EXPECT_EQ(received[i].senderAddress, loopback);
            EXPECT_EQ(received[i].senderPort, origin.port);
        }
        // Nothing more: a wait that is not asked for returns at once with nothing.
        EXPECT_EQ(receiver.socket.receiveBurst(received.data(), burst, false), 0);

        // To a port nobody listens on, a refusal comes back as the failure of a later send.
        const auto closedPort = receiver.port;  // the first bind's port, given up by the rebind
        UDPSocket refused("127.0.0.1", closedPort);
        refused.reportRefusals();
        int failed = 0;
        for (int round = 0; round < 20 && failed == 0; ++round)
        {
            failed += refused.sendBurst(slots.data(), burst, loopback).failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(failed, 0);
    }
}

// A socket that only sends follows its destination: to a receiver, to an address the system will
// not send to (broadcast, without permission), and back.
TEST(UDPSocket, ASendSocketFollowsItsDestinationAcrossARefusedOne)
{
    Receiver first(true), second(true);
    char bytes[] = "/ping";
    UDPSocket::BurstSlot slot{bytes, sizeof(bytes), sizeof(bytes)};
    std::uint32_t loopback = 0, broadcast = 0;
    ASSERT_TRUE(UDPSocket::parseDottedAddress("127.0.0.1", loopback));
    ASSERT_TRUE(UDPSocket::parseDottedAddress("255.255.255.255", broadcast));
    UDPSocket sender("127.0.0.1", first.port);
    int length = 0;

    EXPECT_EQ(sender.sendBurst(&slot, 1, loopback).sent, 1);
    EXPECT_EQ(receiveWithin(first.socket, length), std::string(bytes, sizeof(bytes)));

    const auto refused = sender.sendBurst(&slot, 1, broadcast);
    EXPECT_EQ(refused.sent, 0);
    EXPECT_EQ(refused.failed, 1);

    sender.setPort(second.port);
    EXPECT_EQ(sender.sendBurst(&slot, 1, loopback).sent, 1);
    EXPECT_EQ(receiveWithin(second.socket, length), std::string(bytes, sizeof(bytes)));
    first.socket.getData(length);
    EXPECT_EQ(length, -1) << "the first receiver got a datagram meant for the second";
}

// TCP connections carrying framed OSC, driven as an event loop drives them, against liblo's own
// TCP server and client and against plain sockets that misbehave.
#include "network/TCPConnection.h"
#include "network/TCPListener.h"

#include <gtest/gtest.h>
#include "LibloPeer.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Framing = OscStreamFraming::Framing;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<char>;

// The port is given in host order and swapped here; callers pass it as getBoundPort returns it.
sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Polls in slices of 50 ms so that the deadline is looked at regularly; an interrupted poll simply
// goes round again. True means that poll reported something, which can also be an error or a
// hang-up and not the event asked for, so the caller has to learn the outcome from its next read
// or finishConnect.
bool waitFor(int handle, short events, Clock::time_point deadline)
{
    while (Clock::now() < deadline)
    {
        pollfd ready { handle, events, 0 };
        if (poll(&ready, 1, 50) > 0)
            return true;
    }
    return false;
}

// Connects and waits (within the deadline) until connected or refused.
bool connectTo(TCPConnection& connection, std::uint16_t port, Clock::time_point deadline)
{
    const auto address = loopback(port);
    if (! connection.startConnect(reinterpret_cast<const sockaddr*>(&address), sizeof address))
        return false;
    // A connect may complete at once, and then there is nothing left to finish.
    if (connection.getState() == TCPConnection::State::connected)
        return true;
    // A pending connect becomes writable when it ends, whether it succeeded or was refused;
    // finishConnect tells which.
    return waitFor(connection.getHandle(), POLLOUT, deadline) && connection.finishConnect();
}

// A plain blocking client on 127.0.0.1 connected to the listener, whose end the connection
// adopts, as a server's does; the client's descriptor, or -1 when it could not connect.
int connectPlainClient(TCPListener& listener, TCPConnection& connection, Clock::time_point deadline)
{
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    const auto address = loopback(listener.getBoundPort());
    if (peer < 0 || connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ! waitFor(listener.getHandle(), POLLIN, deadline))
    {
        if (peer >= 0)
            close(peer);
        return -1;
    }
    connection.adopt(listener.accept());
    return peer;
}

using LibloPeer::serialised;
using LibloTcpServer = LibloPeer::TcpServer;
}

// Our client framing for liblo's server, in each framing liblo reads.
TEST(TCPConnectionTest, LibloReadsWhatWeSend)
{
    for (auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        SCOPED_TRACE(framing == Framing::slip ? "slip" : "size prefixed");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        LibloTcpServer peer;
        ASSERT_NE(peer.server, nullptr);
        TCPConnection connection(framing);
        ASSERT_TRUE(connectTo(connection, peer.port(), deadline)) << connection.getLastError();
        std::vector<std::string> expected;
        for (int i = 0; i < 10; ++i)
        {
            const auto packet = serialised("/to/liblo", i);
            ASSERT_TRUE(connection.send(packet.data(), static_cast<int>(packet.size())));
            // The text holds the path, the type tags "is", the integer and a string of the two
            // SLIP special bytes, so for i = 3 it starts "/to/liblo is 3". Those two bytes make
            // the slip round depend on correct escaping.
            expected.push_back("/to/liblo is " + std::to_string(i) + " \xC0\xDB");
        }
        peer.receiveUntil(expected.size(), deadline);
        EXPECT_EQ(peer.received, expected);
    }
}

// liblo's client connects to our listener; the frames we read are the packets liblo serialises.
TEST(TCPConnectionTest, WeReadWhatLibloSends)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    TCPListener listener;
    // Port 0 lets the system choose a free port, which getBoundPort then reports.
    ASSERT_TRUE(listener.listen(0, true)) << listener.getLastError();
    const auto port = std::to_string(listener.getBoundPort());
    lo_address target = lo_address_new_with_proto(LO_TCP, "127.0.0.1", port.c_str());
    // Has to agree with the Framing::slip given to the connection below.
    lo_address_set_stream_slip(target, 1);
    // These sends succeed before accept is called: the kernel completes the connection in the
    // listener's backlog and holds the bytes, so one thread can play both sides.
    for (int i = 0; i < 5; ++i)
        ASSERT_GE(lo_send(target, "/from/liblo", "is", i, "\xC0\xDB"), 0) << lo_address_errstr(target);

    ASSERT_TRUE(waitFor(listener.getHandle(), POLLIN, deadline));
    TCPConnection connection(Framing::slip);
    connection.adopt(listener.accept());
    std::vector<Bytes> frames;
    // One read may bring several frames or only part of one, so the loop counts frames, not reads.
    while (frames.size() < 5 && waitFor(connection.getHandle(), POLLIN, deadline))
        ASSERT_TRUE(connection.readAvailable([&](const char* data, int length) { frames.emplace_back(data, data + length); }));
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frames[static_cast<std::size_t>(i)], serialised("/from/liblo", i));

    // liblo goes away: the connection says so, in words.
    lo_address_free(target);
    bool ended = false;
    // The end of a stream also counts as readable, so the wait wakes up for it and readAvailable
    // then returns false.
    while (! ended && waitFor(connection.getHandle(), POLLIN, deadline))
        ended = ! connection.readAvailable([](const char*, int) {});
    EXPECT_TRUE(ended);
    EXPECT_EQ(connection.getState(), TCPConnection::State::closed);
    EXPECT_EQ(connection.getLastError(), "the peer closed the connection");
}

// Nobody listening: refused, with the system's reason; once a server is there, connecting again works.
TEST(TCPConnectionTest, RefusedThenConnectsOnceThePeerIsBack)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Listening and closing again yields a port number that nobody is listening on, so the connect
    // below is refused.
    TCPListener probe;
    ASSERT_TRUE(probe.listen(0, true));
    const auto port = probe.getBoundPort();
    probe.close();

    TCPConnection connection(Framing::sizePrefixed);
    // The refusal may show in startConnect or only in finishConnect; the state and the error text
    // must be the same either way.
    EXPECT_FALSE(connectTo(connection, port, deadline));
    EXPECT_EQ(connection.getState(), TCPConnection::State::closed);
    EXPECT_EQ(connection.getLastError(), std::strerror(ECONNREFUSED));
    const auto packet = serialised("/x", 1);
    EXPECT_FALSE(connection.send(packet.data(), static_cast<int>(packet.size())));

    LibloTcpServer peer(std::to_string(port).c_str());
    ASSERT_NE(peer.server, nullptr);
    // The same connection object is used again after its failure, and success must clear the old
    // error.
    ASSERT_TRUE(connectTo(connection, port, deadline)) << connection.getLastError();
    EXPECT_TRUE(connection.getLastError().empty());
    ASSERT_TRUE(connection.send(packet.data(), static_cast<int>(packet.size())));
    peer.receiveUntil(1, deadline);
    EXPECT_EQ(peer.received.size(), 1u);
}

// A peer that accepts and never reads: sends never block, the queue stops at its bound, and
// from there whole packets are dropped and counted. Once the peer reads, the queue drains and
// every byte that arrives is whole frames.
TEST(TCPConnectionTest, APeerThatDoesNotReadCostsDropsNotWaits)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    TCPListener listener;
    ASSERT_TRUE(listener.listen(0, true));
    TCPConnection connection(Framing::sizePrefixed);
    ASSERT_TRUE(connectTo(connection, listener.getBoundPort(), deadline));
    ASSERT_TRUE(waitFor(listener.getHandle(), POLLIN, deadline));
    // A bare descriptor, which this test owns and closes at the end.
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    const Bytes packet(16000, 'p');
    int accepted = 0;
    // Each pass sends one packet and looks at the count again, so the loop stops at exactly ten
    // drops. Only sends that returned true are added to accepted, which is the number of frames
    // the peer must get later.
    while (connection.getDroppedPackets() < 10 && Clock::now() < deadline)
        accepted += connection.send(packet.data(), static_cast<int>(packet.size())) ? 1 : 0;
    EXPECT_EQ(connection.getDroppedPackets(), 10u);
    EXPECT_LE(connection.getQueuedBytes(), TCPConnection::maxQueuedBytes);
    // A framed packet takes 16004 bytes, 16000 of data and a 4-byte size. One is dropped only when
    // it no longer fits, so less than that much room may be left in the queue.
    EXPECT_GT(connection.getQueuedBytes(), TCPConnection::maxQueuedBytes - 16004);

    OscStreamFraming::Decoder decoder(Framing::sizePrefixed);
    int frames = 0;
    std::vector<char> buffer(65536);
    // Flushing and reading take turns in one thread: flush can hand over only what the socket has
    // room for, and that room comes from the peer's reading. Doing all of one before the other
    // would stall.
    while (frames < accepted && Clock::now() < deadline)
    {
        if (connection.wantsWrite())
        {
            ASSERT_TRUE(connection.flush());
        }
        pollfd ready { peer, POLLIN, 0 };
        if (poll(&ready, 1, 10) <= 0)
            continue;
        const auto n = read(peer, buffer.data(), buffer.size());
        ASSERT_GT(n, 0);
        // The decoder is drained before the next read overwrites the buffer; a frame split between
        // reads is completed by later input.
        decoder.setInput(buffer.data(), static_cast<int>(n));
        const char* data = nullptr;
        int length = 0;
        while (decoder.next(data, length))
        {
            ++frames;
            EXPECT_EQ(Bytes(data, data + length), packet);
        }
    }
    // Equal counts show that no accepted packet was lost and that none of the dropped ones reached
    // the wire.
    EXPECT_EQ(frames, accepted);
    EXPECT_FALSE(connection.wantsWrite());
    close(peer);
}

// A frame begun and never finished is visible to the owner, with when it began.
TEST(TCPConnectionTest, AFrameNeverFinishedIsSeen)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    TCPListener listener;
    ASSERT_TRUE(listener.listen(0, true));
    TCPConnection connection(Framing::sizePrefixed);
    const int peer = connectPlainClient(listener, connection, deadline);
    ASSERT_GE(peer, 0);

    const unsigned char half[] = { 0, 0, 0, 8, '/', 'a' };
    const auto before = Clock::now();
    ASSERT_EQ(write(peer, half, sizeof half), static_cast<ssize_t>(sizeof half));
    ASSERT_TRUE(waitFor(connection.getHandle(), POLLIN, deadline));
    int frames = 0;
    EXPECT_TRUE(connection.readAvailable([&](const char*, int) { ++frames; }));
    EXPECT_EQ(frames, 0);
    Clock::time_point since;
    EXPECT_TRUE(connection.isMidFrame(since));
    EXPECT_GE(since, before);
    close(peer);
}

// The time a frame has waited is that frame's own: a read that finishes one frame and brings the
// start of the next gives the new one's time, in both framings, so a peer whose reads always end
// mid-frame but finish every frame is never taken for one that stalls.
TEST(TCPConnectionTest, EachUnfinishedFrameIsTimedFromItsOwnStart)
{
    for (const auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        SCOPED_TRACE(framing == Framing::slip ? "SLIP" : "size prefix");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        TCPListener listener;
        ASSERT_TRUE(listener.listen(0, true));
        TCPConnection connection(framing);
        const int peer = connectPlainClient(listener, connection, deadline);
        ASSERT_GE(peer, 0);

        const std::string packet("/a/frame\0\0\0\0,\0\0\0", 16);
        Bytes stream;
        ASSERT_TRUE(OscStreamFraming::append(framing, packet.data(), static_cast<int>(packet.size()), stream));
        ASSERT_TRUE(OscStreamFraming::append(framing, packet.data(), static_cast<int>(packet.size()), stream));
        const auto frameSize = stream.size() / 2;
        const auto firstCut = frameSize / 2;
        const auto secondCut = frameSize + frameSize / 2;

        int frames = 0;
        const auto readWhatCame = [&]
        {
            ASSERT_TRUE(waitFor(connection.getHandle(), POLLIN, deadline));
            EXPECT_TRUE(connection.readAvailable([&](const char*, int) { ++frames; }));
        };
        ASSERT_EQ(write(peer, stream.data(), firstCut), static_cast<ssize_t>(firstCut));
        readWhatCame();
        Clock::time_point firstSince;
        ASSERT_TRUE(connection.isMidFrame(firstSince));

        // The clock moves on past the first frame's start before the second one begins.
        auto secondBegins = Clock::now();
        while (secondBegins <= firstSince)
            secondBegins = Clock::now();
        ASSERT_EQ(write(peer, stream.data() + firstCut, secondCut - firstCut), static_cast<ssize_t>(secondCut - firstCut));
        readWhatCame();
        EXPECT_EQ(frames, 1);
        Clock::time_point secondSince;
        ASSERT_TRUE(connection.isMidFrame(secondSince));
        EXPECT_GE(secondSince, secondBegins);

        ASSERT_EQ(write(peer, stream.data() + secondCut, stream.size() - secondCut), static_cast<ssize_t>(stream.size() - secondCut));
        readWhatCame();
        EXPECT_EQ(frames, 2);
        EXPECT_FALSE(connection.isMidFrame(secondSince));
        close(peer);
    }
}

// At most maxFrames frames are handed on in one call; the rest of what was read waits in the
// connection, which says so, and the next call hands it on in order before the peer's close is
// seen, although the descriptor has nothing new to say.
TEST(TCPConnectionTest, FramesPastTheBoundOfOneCallWaitForTheNext)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    TCPListener listener;
    ASSERT_TRUE(listener.listen(0, true));
    TCPConnection connection(Framing::sizePrefixed);
    const int peer = connectPlainClient(listener, connection, deadline);
    ASSERT_GE(peer, 0);

    Bytes stream;
    for (int i = 0; i < 10; ++i)
    {
        const std::string packet(static_cast<size_t>(i), static_cast<char>('a' + i));
        ASSERT_TRUE(OscStreamFraming::append(Framing::sizePrefixed, packet.data(), static_cast<int>(packet.size()), stream));
    }
    ASSERT_EQ(write(peer, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(peer);
    ASSERT_TRUE(waitFor(connection.getHandle(), POLLIN, deadline));

    std::vector<int> lengths;
    const auto take = [&](const char* data, int length)
    {
        EXPECT_EQ(std::string(data, static_cast<size_t>(length)), std::string(static_cast<size_t>(length), static_cast<char>('a' + length)));
        lengths.push_back(length);
    };
    EXPECT_TRUE(connection.readAvailable(take, 1 << 20, 4));
    EXPECT_EQ(lengths, (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_TRUE(connection.hasUnreadFrames());
    EXPECT_TRUE(connection.readAvailable(take, 1 << 20, 4));
    EXPECT_EQ(lengths.size(), 8u);
    // The last two, and then the end.
    EXPECT_FALSE(connection.readAvailable(take, 1 << 20, 4));
    EXPECT_EQ(lengths, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_FALSE(connection.hasUnreadFrames());
}

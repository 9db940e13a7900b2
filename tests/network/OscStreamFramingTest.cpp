// Framing OSC packets on a TCP stream: both framings round trip byte for byte whatever pieces the
// stream arrives in, refuse rather than cut what no datagram could carry, recover where the
// framing allows it, and read what liblo writes on a real TCP connection.
#include "network/OscStreamFraming.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace
{
using Framing = OscStreamFraming::Framing;
using Bytes = std::vector<char>;

Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Every byte value, the two SLIP specials among them, over and over.
Bytes packetOf(int length)
{
    Bytes packet(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        packet[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + 0xC0) & 0xFF);
    return packet;
}

Bytes encoded(Framing framing, const Bytes& packet)
{
    Bytes out;
    EXPECT_TRUE(OscStreamFraming::append(framing, packet.data(), static_cast<int>(packet.size()), out));
    return out;
}

// Feeds the stream in pieces of the given sizes (cycled), collecting every frame.
std::vector<Bytes> decodeInPieces(OscStreamFraming::Decoder& decoder, const Bytes& stream, std::vector<int> pieces)
{
    std::vector<Bytes> frames;
    std::size_t at = 0, piece = 0;
    while (at < stream.size())
    {
        const auto n = std::min(stream.size() - at, static_cast<std::size_t>(pieces[piece++ % pieces.size()]));
        decoder.setInput(stream.data() + at, static_cast<int>(n));
        const char* data = nullptr;
        int length = 0;
        while (decoder.next(data, length))
            frames.emplace_back(data, data + length);
        at += n;
    }
    return frames;
}

std::vector<Bytes> decodeWhole(Framing framing, const Bytes& stream, OscStreamFraming::Decoder* keep = nullptr)
{
    OscStreamFraming::Decoder local(framing);
    auto& decoder = keep != nullptr ? *keep : local;
    return decodeInPieces(decoder, stream, { static_cast<int>(std::max<std::size_t>(stream.size(), 1)) });
}

struct RoundTrip
{
    Framing framing;
    int length;
};

class OscStreamFramingRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

std::string roundTripName(const testing::TestParamInfo<RoundTrip>& info)
{
    return std::string(info.param.framing == Framing::slip ? "slip" : "size") + std::to_string(info.param.length);
}
}

// Three copies of the packet in one stream, read whole, a byte at a time and in odd pieces.
TEST_P(OscStreamFramingRoundTrip, ByteForByteWhateverThePieces)
{
    const auto [framing, length] = GetParam();
    const auto packet = packetOf(length);
    Bytes stream;
    for (int i = 0; i < 3; ++i)
    {
        const auto one = encoded(framing, packet);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    const std::vector<std::vector<int>> piecings = { { static_cast<int>(stream.size()) }, { 1 }, { 3, 1, 4096, 7 } };
    for (const auto& pieces : piecings)
    {
        OscStreamFraming::Decoder decoder(framing);
        const auto frames = decodeInPieces(decoder, stream, pieces);
        ASSERT_EQ(frames.size(), 3u) << "pieces of " << pieces[0];
        for (const auto& frame : frames)
            EXPECT_TRUE(frame == packet);
        EXPECT_FALSE(decoder.isMidFrame());
        EXPECT_EQ(decoder.getFramesTooLarge(), 0u);
        EXPECT_EQ(decoder.getFramesMalformed(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OscStreamFramingRoundTrip,
                         testing::Values(RoundTrip { Framing::sizePrefixed, 0 }, RoundTrip { Framing::sizePrefixed, 1 },
                                         RoundTrip { Framing::sizePrefixed, 16383 }, RoundTrip { Framing::sizePrefixed, 65507 },
                                         RoundTrip { Framing::slip, 1 }, RoundTrip { Framing::slip, 16383 },
                                         RoundTrip { Framing::slip, 65507 }),
                         roundTripName);

TEST(OscStreamFramingTest, TheBytesOnTheWire)
{
    const auto packet = bytes({ 0x01, 0xC0, 0xDB, 0x02 });
    EXPECT_EQ(encoded(Framing::slip, packet), bytes({ 0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0 }));
    EXPECT_EQ(encoded(Framing::sizePrefixed, packet), bytes({ 0, 0, 0, 4, 0x01, 0xC0, 0xDB, 0x02 }));

    // SLIP has no way to carry an empty packet; nothing is written for one.
    char out[8];
    EXPECT_EQ(OscStreamFraming::encode(Framing::slip, out, 0, out, sizeof out), 0);
    // No frame is ever longer than a datagram, nor written into too small a buffer.
    const auto tooLong = packetOf(OscStreamFraming::maxFrameSize + 1);
    Bytes big(static_cast<std::size_t>(2 * tooLong.size() + 8));
    for (auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        EXPECT_EQ(OscStreamFraming::encode(framing, tooLong.data(), static_cast<int>(tooLong.size()), big.data(), static_cast<int>(big.size())), -1);
        EXPECT_EQ(OscStreamFraming::encode(framing, packet.data(), 4, out, 7), -1);
    }
}

// Peers that send END only after a packet (plain RFC 1055), or that open with it too.
TEST(OscStreamFramingTest, SlipWithSingleOrDoubleEnds)
{
    EXPECT_EQ(decodeWhole(Framing::slip, bytes({ 0x01, 0x02, 0xC0, 0x03, 0xC0 })),
              (std::vector<Bytes> { bytes({ 0x01, 0x02 }), bytes({ 0x03 }) }));
    EXPECT_EQ(decodeWhole(Framing::slip, bytes({ 0xC0, 0xC0, 0x01, 0xC0, 0xC0, 0x03, 0xC0 })),
              (std::vector<Bytes> { bytes({ 0x01 }), bytes({ 0x03 }) }));
}

// A frame too long for a datagram is refused whole and counted, and the next one still arrives.
TEST(OscStreamFramingTest, AFrameTooLongIsRefusedAndTheStreamGoesOn)
{
    const auto tooLong = packetOf(OscStreamFraming::maxFrameSize + 1);
    const auto after = bytes({ 0x2F, 0x61, 0, 0 });

    Bytes slip;
    slip.push_back(static_cast<char>(0xC0));
    for (char c : tooLong)
        if (static_cast<unsigned char>(c) != 0xC0 && static_cast<unsigned char>(c) != 0xDB)
            slip.push_back(c);
    while (slip.size() < tooLong.size() + 1)
        slip.push_back(0x41);
    slip.push_back(static_cast<char>(0xC0));
    const auto slipAfter = encoded(Framing::slip, after);
    slip.insert(slip.end(), slipAfter.begin(), slipAfter.end());

    Bytes sized = bytes({ 0, 1, 0, 0 });  // 65536 bytes declared
    sized.resize(sized.size() + 65536, 0x42);
    const auto sizedAfter = encoded(Framing::sizePrefixed, after);
    sized.insert(sized.end(), sizedAfter.begin(), sizedAfter.end());

    for (const auto& [framing, stream] : { std::pair { Framing::slip, slip }, std::pair { Framing::sizePrefixed, sized } })
    {
        OscStreamFraming::Decoder decoder(framing);
        const auto frames = decodeInPieces(decoder, stream, { 1000 });
        EXPECT_EQ(frames, std::vector<Bytes> { after });
        EXPECT_EQ(decoder.getFramesTooLarge(), 1u);
        EXPECT_FALSE(decoder.isBroken());
    }
}

// A size no packet could have means the stream is garbage: nothing more is read from it.
TEST(OscStreamFramingTest, AGarbageSizeBreaksTheStream)
{
    OscStreamFraming::Decoder decoder(Framing::sizePrefixed);
    Bytes stream = bytes({ 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3 });
    const auto good = encoded(Framing::sizePrefixed, bytes({ 1, 2, 3, 4 }));
    stream.insert(stream.end(), good.begin(), good.end());
    EXPECT_TRUE(decodeWhole(Framing::sizePrefixed, stream, &decoder).empty());
    EXPECT_TRUE(decoder.isBroken());
}

// An escape byte followed by anything but ESC_END or ESC_ESC loses that frame, and only it.
TEST(OscStreamFramingTest, ABadSlipEscapeDropsOneFrame)
{
    OscStreamFraming::Decoder decoder(Framing::slip);
    const auto frames = decodeWhole(Framing::slip, bytes({ 0xC0, 0x01, 0xDB, 0x05, 0x02, 0xC0, 0xC0, 0x03, 0xDB, 0xC0, 0xC0, 0x04, 0xC0 }), &decoder);
    EXPECT_EQ(frames, std::vector<Bytes> { bytes({ 0x04 }) });
    EXPECT_EQ(decoder.getFramesMalformed(), 2u);
}

TEST(OscStreamFramingTest, AFrameBegunIsKeptForTheNextRead)
{
    for (auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        OscStreamFraming::Decoder decoder(framing);
        const auto stream = encoded(framing, packetOf(100));
        decoder.setInput(stream.data(), 50);
        const char* data = nullptr;
        int length = 0;
        EXPECT_FALSE(decoder.next(data, length));
        EXPECT_TRUE(decoder.isMidFrame());
        decoder.setInput(stream.data() + 50, static_cast<int>(stream.size()) - 50);
        ASSERT_TRUE(decoder.next(data, length));
        EXPECT_EQ(Bytes(data, data + length), packetOf(100));
        EXPECT_FALSE(decoder.isMidFrame());
    }
}

// liblo, an independent peer, sends over a real TCP connection in each framing; every frame we
// read is the packet liblo itself serialises for the message.
TEST(OscStreamFramingTest, ReadsWhatLibloSendsOverTcp)
{
    for (auto framing : { Framing::sizePrefixed, Framing::slip })
    {
        SCOPED_TRACE(framing == Framing::slip ? "slip" : "size prefixed");
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t addressLength = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength);

        const auto port = std::to_string(ntohs(address.sin_port));
        lo_address target = lo_address_new_with_proto(LO_TCP, "127.0.0.1", port.c_str());
        ASSERT_NE(target, nullptr);
        if (framing == Framing::slip)
            lo_address_set_stream_slip(target, 1);

        // Strings and blobs full of the SLIP specials, so that escaping is really exercised.
        std::vector<Bytes> expected;
        for (int i = 0; i < 20; ++i)
        {
            lo_message message = lo_message_new();
            lo_message_add_int32(message, 0xC0DBC0 + i);
            lo_message_add_string(message, std::string(static_cast<std::size_t>(i), static_cast<char>(0xC0 + (i % 2) * 0x1B)).c_str());
            const unsigned char blobBytes[] = { 0xC0, 0xDB, 0xDC, 0xDD, static_cast<unsigned char>(i) };
            lo_blob blob = lo_blob_new(sizeof blobBytes, blobBytes);
            lo_message_add_blob(message, blob);
            const std::string path = "/stream/" + std::to_string(i);
            std::size_t size = 0;
            void* serialised = lo_message_serialise(message, path.c_str(), nullptr, &size);
            expected.emplace_back(static_cast<char*>(serialised), static_cast<char*>(serialised) + size);
            free(serialised);
            ASSERT_GE(lo_send_message(target, path.c_str(), message), 0) << lo_address_errstr(target);
            lo_blob_free(blob);
            lo_message_free(message);
        }

        const int connection = accept(listener, nullptr, nullptr);
        ASSERT_GE(connection, 0);
        OscStreamFraming::Decoder decoder(framing);
        std::vector<Bytes> frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buffer[257];  // an odd size, so that frames straddle reads
        while (frames.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        {
            pollfd waitFor { connection, POLLIN, 0 };
            if (poll(&waitFor, 1, 1000) <= 0)
                continue;
            const auto n = read(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            decoder.setInput(buffer, static_cast<int>(n));
            const char* data = nullptr;
            int length = 0;
            while (decoder.next(data, length))
                frames.emplace_back(data, data + length);
        }
        EXPECT_EQ(frames, expected);
        lo_address_free(target);
        close(connection);
        close(listener);
    }
}

/*
 * Checks single OSC messages: the bytes they encode to, what is kept when whole, shortened or
 * damaged bytes are decoded, and how messages are told from bundles. Encoding is compared with
 * bytes written out by hand and read back through liblo; decoding starts from liblo's bytes or
 * from hand-made ones. The helper encode sizes a message and then copies its buffer, while decode
 * parses from a copy that is freed at once. Tables of cases drive the parameterised tests, and the
 * others deal with buffer reuse, every possible cut of one message, and null or negative input.
 */
#include "LibloPeer.h"
#include "PlainLists.h"

#include "network/OscMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using OSC::Message;
using namespace LibloPeer;

namespace
{
// The size comes first because getData returns null on a new message that was never sized. The
// bytes are copied out, so later changes to the message do not touch the result.
std::string encode(Message& message)
{
    const int size = message.getSize();
    const char* bytes = message.getData();
    return std::string(bytes, static_cast<size_t>(size));
}

// Decodes from a heap copy of exactly the given bytes, so a sanitizer build sees any over-read.
std::unique_ptr<Message> decode(const std::string& bytes)
{
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The heap copy dies on return, so everything the tests read must have been copied into the
    // message.
    return std::make_unique<Message>(copy.get(), static_cast<int>(bytes.size()));
}

// The length must be given: built from the text alone, a string would end at the first zero, and
// "/x\0\0,\0\0\0" would shrink to "/x".
std::string bytesOf(const char* text, size_t length)
{
    return std::string(text, length);
}
} // namespace

// A message to build and the bytes it must give. The test adds all ints before any floats, so the
// expected tags list every i before the first f.
struct EncodingCase
{
    const char* name;
    std::string address;
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    // Whole bytes with their padding zeros, so the length is always a multiple of 4.
    std::string expected;
};

class MessageEncoding : public testing::TestWithParam<EncodingCase>
{
};

TEST_P(MessageEncoding, EncodesToTheExactBytes)
{
    const EncodingCase& c = GetParam();
    Message message;
    message.setAddress(c.address);
    for (std::int32_t value : c.ints)
        message.addInt(value);
    for (float value : c.floats)
        message.addFloat(value);
    EXPECT_EQ(encode(message), c.expected);
}

// A string always gets at least one zero and is then filled up to a multiple of 4, so "/abc" takes
// 8 bytes, not 4, while the 19 characters of "/entity0/position/x" take 20. Numbers go highest
// byte first: 1234567 is 00 12 d6 87, -2 is ff ff ff fe, 0.5f is 3f 00 00 00. A message without
// arguments still carries its "," word.
INSTANTIATE_TEST_SUITE_P(
    Examples, MessageEncoding,
    testing::Values(
        EncodingCase{"NoArguments", "/x", {}, {}, bytesOf("/x\0\0,\0\0\0", 8)},
        EncodingCase{"AddressOfFourGetsFourZeros", "/abc", {}, {}, bytesOf("/abc\0\0\0\0,\0\0\0", 12)},
        EncodingCase{"HighScore", "/highScore", {1234567}, {}, bytesOf("/highScore\0\0,i\0\0\0\x12\xd6\x87", 20)},
        EncodingCase{"NegativeInt", "/n", {-2}, {}, bytesOf("/n\0\0,i\0\0\xff\xff\xff\xfe", 12)},
        EncodingCase{"EntityFloat", "/entity0/position/x", {}, {0.5f},
                     bytesOf("/entity0/position/x\0,f\0\0\x3f\0\0\0", 28)},
        EncodingCase{"IntsBeforeFloatsInTagOrder", "/m", {3}, {-1.0f},
                     bytesOf("/m\0\0,if\0\0\0\0\x03\xbf\x80\0\0", 16)}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

TEST(Message, EmptyMessageHasNoBufferUntilSized)
{
    Message message;
    EXPECT_EQ(message.getAddress(), "");
    EXPECT_EQ(message.getTypeTags(), ",");
    EXPECT_EQ(message.getData(), nullptr);
    // An empty address takes one word of zeros and the lone "," another. The call also creates the
    // buffer, which is why getData is no longer null below.
    EXPECT_EQ(message.getSize(), 8);
    EXPECT_NE(message.getData(), nullptr);
}

TEST(Message, BufferIsReusedAndOnlyGrows)
{
    Message message;
    message.setAddress("/a/rather/long/address");
    message.addFloat(1.0f);
    // Called only to make the buffer, here for 24 + 4 + 4 = 32 bytes; the result is not needed.
    message.getSize();
    const char* first = message.getData();
    message.getSize();
    EXPECT_EQ(message.getData(), first);

    // Smaller content still fits the same buffer.
    message.setAddress("/s");
    // "/s" takes 4 bytes, the tags 4 and the float 4. The float added earlier stays, since
    // setAddress replaces the address only.
    EXPECT_EQ(message.getSize(), 12);
    EXPECT_EQ(message.getData(), first);
    EXPECT_EQ(std::string(first, 12), bytesOf("/s\0\0,f\0\0\x3f\x80\0\0", 12));

    // Content grown after getSize is still encoded safely by getData.
    message.setAddress(std::string(200, 'x').insert(0, "/"));
    // No getSize call comes before this. The buffer was made for 32 bytes, so getData itself must
    // see that 201 characters do not fit and get a larger one; the old pointer in first must not
    // be used after this.
    const char* grown = message.getData();
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 201), std::string(200, 'x').insert(0, "/"));
    // The 201 characters of the address pad to 204, then come 4 bytes of tags and 4 of float.
    EXPECT_EQ(message.getSize(), 204 + 4 + 4);
}

TEST(Message, LibloReadsOurMessagesBack)
{
    Message message;
    message.setAddress("/player/colour/g");
    // Floats and ints are added in turn, so the tags "fifi" show that the order of adding survives
    // although each type has its own list.
    message.addFloat(0.25f);
    message.addInt(-7);
    // Infinity and the largest int check that values pass as plain bits, with no limiting or
    // rounding.
    message.addFloat(std::numeric_limits<float>::infinity());
    message.addInt(std::numeric_limits<std::int32_t>::max());
    const std::string bytes = encode(message);

    Reader reader;
    ASSERT_EQ(reader.dispatch(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    ASSERT_EQ(reader.messages.size(), 1u);
    EXPECT_EQ(reader.messages[0].path, "/player/colour/g");
    EXPECT_EQ(reader.messages[0].types, "fifi");
    EXPECT_EQ(reader.messages[0].arguments,
              (std::vector<Argument>{floatArg(0.25f), intArg(-7), floatArg(std::numeric_limits<float>::infinity()),
                                     intArg(std::numeric_limits<std::int32_t>::max())}));
}

TEST(Message, DecodesLibloMessagesMixingTypes)
{
    lo_message source = lo_message_new();
    lo_message_add_int32(source, 42);
    lo_message_add_string(source, "abcd");   // four characters: a whole word of zeros follows
    lo_message_add_float(source, -3.5f);
    lo_message_add_string(source, "");       // an empty string is one word of zeros
    lo_message_add_int32(source, -1);
    lo_message_add_string(source, "hello world");
    // One MIDI argument is four bytes, held as one word with the first byte on top: 0x00903c7f.
    // The const_cast is there because liblo's function takes a pointer to non-const.
    const std::uint8_t midiBytes[4] = {0x00, 0x90, 0x3c, 0x7f};
    lo_message_add_midi(source, const_cast<std::uint8_t*>(midiBytes));
    lo_message_add_float(source, 1e-3f);
    // Must come before the free below, as liblo writes the bytes from the live message.
    const Encoded bytes = serialise(source, "/mixed/arguments");
    lo_message_free(source);

    Message message(bytes.data(), bytes.length());
    EXPECT_EQ(message.getAddress(), "/mixed/arguments");
    EXPECT_EQ(message.getTypeTags(), ",isfsismf");
    EXPECT_EQ(plain(message.getInts()), (std::vector<std::int32_t>{42, -1}));
    EXPECT_EQ(plain(message.getFloats()), (std::vector<float>{-3.5f, 1e-3f}));
    EXPECT_EQ(plain(message.getStrings()), (std::vector<std::string>{"abcd", "", "hello world"}));
    EXPECT_EQ(plain(message.getMidi()), (std::vector<std::uint32_t>{0x00903c7fu}));

    // Decoded and encoded again, the bytes are liblo's exactly.
    EXPECT_EQ(encode(message), std::string(bytes.data(), bytes.bytes.size()));
}

// Cuts the same 40 bytes at each length from 0 to 40. Whatever the cut, the message must hold a
// run of leading arguments and tags for exactly those.
TEST(Message, EveryCutOfAMessageDecodesToAPrefixOfItsArguments)
{
    lo_message source = lo_message_new();
    lo_message_add_float(source, 1.5f);
    lo_message_add_string(source, "seven77");
    lo_message_add_int32(source, 9);
    lo_message_add_string(source, "x");
    lo_message_add_float(source, 2.5f);
    const Encoded whole = serialise(source, "/cut/me");
    lo_message_free(source);
    const std::string bytes(whole.data(), whole.bytes.size());
    // Address 8 bytes, tags ",fsisf" 8 bytes, then f 4, "seven77" 8, i 4, "x" 4, f 4.
    ASSERT_EQ(bytes.size(), 40u);

    for (size_t cut = 0; cut <= bytes.size(); ++cut)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::unique_ptr<Message> message = decode(bytes.substr(0, cut));
        // The arguments that fit completely in the cut bytes are kept, and the tags match them:
        // the tags end at 15, then f ends at 19, "seven77" has its zero at 27, i ends at 31,
        // "x" has its zero at 33, the last f ends at 39.
        struct Step
        {
            // The smallest number of bytes at which these tags are decoded. It is a count, not an
            // index, so a float whose last byte is at 19 needs 20.
            size_t cut;
            const char* tags;
        };
        // A string counts once its closing zero is there, even if the padding is missing: "x"
        // stands at 32 and its zero at 33, so 34 bytes are enough, not 36.
        const Step steps[] = {{0, ","}, {20, ",f"}, {28, ",fs"}, {32, ",fsi"}, {34, ",fsis"}, {40, ",fsisf"}};
        std::string tags;
        // The last step that fits wins, so the steps must stay in rising order. A cut of 30 passes
        // 0, 20 and 28 and ends with ",fs".
        for (const Step& step : steps)
            if (cut >= step.cut)
                tags = step.tags;
        EXPECT_EQ(message->getTypeTags(), tags);
        // The address is kept as far as it arrived: 3 bytes give "/cu", and from 7 on it is whole,
        // since the eighth byte is only its zero.
        EXPECT_EQ(message->getAddress(), cut == 0 ? "" : std::string("/cut/me").substr(0, std::min<size_t>(cut, 7)));
        const std::vector<float> floats = cut >= 40   ? std::vector<float>{1.5f, 2.5f}
                                          : cut >= 20 ? std::vector<float>{1.5f}
                                                      : std::vector<float>{};
        EXPECT_EQ(plain(message->getFloats()), floats);
        EXPECT_EQ(message->getStrings().size(), (cut >= 28 ? 1u : 0u) + (cut >= 34 ? 1u : 0u));
        EXPECT_EQ(plain(message->getInts()), cut >= 32 ? std::vector<std::int32_t>{9} : std::vector<std::int32_t>{});
        // Whatever was decoded encodes again to a well-formed message that liblo accepts.
        if (cut >= 1)
        {
            // The smallest case is a cut of 1: the address "/" and no arguments encode to 8 bytes,
            // a full message again. A cut of 0 is left out because it has no address.
            const std::string again = encode(*message);
            Reader reader;
            EXPECT_GT(reader.dispatch(again.data(), static_cast<int>(again.size())), 0);
        }
    }
}

// Damaged bytes with what must be left of them. For floats and strings only the number is checked,
// not the values.
struct DamagedCase
{
    const char* name;
    std::string bytes;
    std::string address;
    // Starts with the comma, so "," means that no tags were kept.
    std::string tags;
    size_t floats;
    size_t strings;
};

class DamagedMessage : public testing::TestWithParam<DamagedCase>
{
};

TEST_P(DamagedMessage, DecodesUpToTheDamage)
{
    const DamagedCase& c = GetParam();
    const std::unique_ptr<Message> message = decode(c.bytes);
    EXPECT_EQ(message->getAddress(), c.address);
    EXPECT_EQ(message->getTypeTags(), c.tags);
    EXPECT_EQ(message->getFloats().size(), c.floats);
    EXPECT_EQ(message->getStrings().size(), c.strings);
}

// A tag whose argument is missing or cut short is dropped with all that follow: with 14 bytes the
// second float has only 2 of its 4, so ",ff" becomes ",f". A tag of a type that is not decoded
// ends the reading too, but there the tags stay as sent: ",fTf" keeps its text and holds one
// float, though bytes for another follow. A string needs its closing zero but not its padding, so
// "ab" with one zero is kept and "abcd" at the very end is not.
INSTANTIATE_TEST_SUITE_P(
    Hostile, DamagedMessage,
    testing::Values(
        DamagedCase{"Empty", "", "", ",", 0, 0},
        DamagedCase{"NoComma", bytesOf("/abc\0\0\0\0", 8), "/abc", ",", 0, 0},
        DamagedCase{"TagsWithoutArguments", bytesOf("/a\0\0,fff", 8), "/a", ",", 0, 0},
        DamagedCase{"TagsEndWhereArgumentsShouldStart", bytesOf("/a\0\0,ff\0", 8), "/a", ",", 0, 0},
        DamagedCase{"FloatCutShort", bytesOf("/a\0\0,ff\0\0\0\0\0\0\0", 14), "/a", ",f", 1, 0},
        DamagedCase{"StringWithoutItsZero", bytesOf("/a\0\0,fs\0\0\0\0\0abcd", 16), "/a", ",f", 1, 0},
        DamagedCase{"StringPaddingRunsPastTheEnd", bytesOf("/a\0\0,sf\0ab\0", 11), "/a", ",s", 0, 1},
        DamagedCase{"UnsupportedTagStopsButStays", bytesOf("/a\0\0,dff\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 28),
                    "/a", ",dff", 0, 0},
        DamagedCase{"NoBytesTypesAfterFloat", bytesOf("/a\0\0,fTf\0\0\0\0\0\0\0\0\0\0\0\0", 20), "/a", ",fTf", 1, 0},
        DamagedCase{"ZerosInsideTheAddressAreSkipped", bytesOf("/a\0b,\0\0\0", 8), "/ab", ",", 0, 0}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST(Message, EncodingADamagedDecodeNeverWritesPastItsSize)
{
    // Tags promise more than arrived; the encoder writes only the arguments held.
    const std::unique_ptr<Message> message = decode(bytesOf("/a\0\0,dfi\0\0\0\0", 12));
    // Decoding stops at d, so no values are held while the tags still name f and i. The size must
    // count held values only: 4 for the address and 8 for the five characters of ",dfi" with
    // padding.
    const int size = message->getSize();
    EXPECT_EQ(size, 4 + 8);
    EXPECT_EQ(std::string(message->getData(), static_cast<size_t>(size)), bytesOf("/a\0\0,dfi\0\0\0\0", 12));
}

// Bytes with the answer expected from each check. Both may be false, but no case expects both to
// be true.
struct RecogniseCase
{
    const char* name;
    std::string bytes;
    bool message;
    bool bundle;
};

class Recognise : public testing::TestWithParam<RecogniseCase>
{
};

// Both checks run on the same copy, so every message case is also a test that isBundle refuses it,
// and the other way round.
TEST_P(Recognise, TellsMessagesFromBundles)
{
    const RecogniseCase& c = GetParam();
    std::unique_ptr<char[]> copy(new char[c.bytes.size() + 1]);
    std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(OSC::isMessage(copy.get(), static_cast<int>(c.bytes.size())), c.message);
    EXPECT_EQ(OSC::isBundle(copy.get(), static_cast<int>(c.bytes.size())), c.bundle);
}

// A message needs a slash first and a comma at an offset that is a multiple of 4, within the given
// length: "/a," has its comma at 2 and is refused. A bundle needs "#bundle" with its zero and at
// least one byte more, so 8 bytes fail and 9 pass. Passing says nothing about the header being
// complete; the decoder deals with that.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Recognise,
    testing::Values(RecogniseCase{"Empty", "", false, false},
                    RecogniseCase{"SmallestMessage", bytesOf("/\0\0\0,\0\0\0", 8), true, false},
                    RecogniseCase{"CommaOnlyPastTheEnd", bytesOf("/\0\0\0", 4), false, false},
                    RecogniseCase{"CommaNotOnAWordBoundary", bytesOf("/a,\0\0\0\0\0", 8), false, false},
                    RecogniseCase{"NoSlash", bytesOf("a\0\0\0,\0\0\0", 8), false, false},
                    RecogniseCase{"BundleHeaderOnly", bytesOf("#bundle\0\0\0\0\0\0\0\0\x01", 16), false, true},
                    RecogniseCase{"BundleTooShort", bytesOf("#bundle\0", 8), false, false},
                    RecogniseCase{"NineBytesAreEnough", bytesOf("#bundle\0\0", 9), false, true},
                    RecogniseCase{"AlmostBundle", bytesOf("#bundlE\0\0\0\0\0\0\0\0\x01", 16), false, false}),
    [](const testing::TestParamInfo<RecogniseCase>& info) { return info.param.name; });

TEST(Message, NullBytesAreHarmless)
{
    EXPECT_FALSE(OSC::isMessage(nullptr, 8));
    EXPECT_FALSE(OSC::isBundle(nullptr, 16));
    // A null pointer counts as no bytes even with a length of 16, and the result is the same as a
    // new message.
    Message message(nullptr, 16);
    EXPECT_EQ(message.getTypeTags(), ",");
    // The bytes themselves are a good start of a message, so the empty address shows that the
    // negative length alone stops the reading.
    Message negative("/a\0\0,f\0\0", -4);
    EXPECT_EQ(negative.getAddress(), "");
}

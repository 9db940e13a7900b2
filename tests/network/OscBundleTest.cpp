/*
 * Checks that OSC bundles encode to the exact bytes expected and decode back, against hand-made
 * bytes and against liblo. On the way out, gameBundle builds a bundle, encode turns it into a
 * string, and a liblo Reader records what it finds there. On the way in, word and element put
 * together raw bundles, whole or damaged, which decode parses from a short-lived copy. Other tests
 * cover which elements a bundle deletes, how deep it may nest and when its buffer is reused. The
 * last test goes through real sockets on the local machine and needs the oscsend program to be
 * installed.
 */
#include "LibloPeer.h"
#include "PlainLists.h"

#include "network/OscBundle.h"
#include "network/OscMessage.h"
#include "network/UDPSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

using OSC::Bundle;
using OSC::Message;
using namespace LibloPeer;

namespace
{
// The order matters: the tests expect element i of an encoded bundle to carry suffixes[i] and
// values[i].
const char* const suffixes[5] = {"/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"};

// The game's five-message bundle, built the way the game builds it for every send.
std::unique_ptr<Bundle> gameBundle(const std::string& prefix, const float values[5])
{
    auto bundle = std::make_unique<Bundle>();
    for (int i = 0; i < 5; ++i)
    {
        auto* message = new Message();
        message->setAddress(prefix + suffixes[i]);
        message->addFloat(values[i]);
        // Passing true hands the message to the bundle, which deletes it; that is why the raw new
        // has no matching delete here.
        bundle->addMessage(message, true);
    }
    return bundle;
}

// Takes a non-const reference because sizing and encoding fill a buffer inside the packet. The
// result is a copy, so encode(*gameBundle(...)) stays valid after the temporary bundle is gone.
std::string encode(OSC::OscBase& packet)
{
    // The size is asked for first, since a packet that was never sized may have no buffer for
    // getData to return.
    const int size = packet.getSize();
    const char* bytes = packet.getData();
    return std::string(bytes, static_cast<size_t>(size));
}

// Writes a 32-bit value with its highest byte first, the byte order of OSC, whatever the machine's
// own order is. word(28) gives 00 00 00 1c.
std::string word(std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

// An element of a hand-made bundle: its size, then its bytes.
std::string element(const std::string& bytes)
{
    // The size counts the contents only, not its own four bytes: element("junk") is 8 bytes long
    // and begins with word(4).
    return word(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// The length 8 is given because the zero after "#bundle" belongs to the header and would otherwise
// end the string. With seconds 0 and fraction 1, the time tag that means "immediately", the header
// is 16 bytes.
const std::string bundleHeader = std::string("#bundle\0", 8) + word(0) + word(1);
// 12 bytes: the address padded to 4, the tags padded to 4, and 0x3f800000, the bits of 1.0f.
const std::string messageX = std::string("/x\0\0,f\0\0", 8) + word(0x3f800000); // "/x" 1.0

// Decodes from a heap copy of exactly the given bytes, so a sanitizer build sees any over-read.
std::unique_ptr<Bundle> decode(const std::string& bytes)
{
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The copy is freed on return, so the tests look at the bundle after its input has gone. A
    // bundle still pointing into that input would show up as a use after free.
    return std::make_unique<Bundle>(copy.get(), static_cast<int>(bytes.size()));
}

// Counts its destructions, to see what a bundle deletes.
struct CountedMessage : Message
{
    // The address is needed: a message with no address is refused by addElement, as
    // DeletesOwnedElementsOnly shows with a plain Message.
    explicit CountedMessage(int& counter) : destroyed(counter) { setAddress("/counted"); }
    ~CountedMessage() override { ++destroyed; }
    // A reference to the test's own counter, which must outlive the message because the destructor
    // writes to it.
    int& destroyed;
};
} // namespace

// Each of the five elements is 4 bytes of size, 20 of padded address, 4 of tags and 4 of float, 32
// in all; with the 16-byte header that makes 16 + 5 * 32 = 176.
TEST(Bundle, PlayerBundleIs176BytesWithImmediateTimeTag)
{
    const float values[5] = {0.5f, 0.25f, 1.0f, 0.0f, 0.75f};
    const std::unique_ptr<Bundle> bundle = gameBundle("/player", values);
    const std::string bytes = encode(*bundle);
    ASSERT_EQ(bytes.size(), 176u);
    EXPECT_EQ(bytes.substr(0, 16), std::string("#bundle\0\0\0\0\0\0\0\0\x01", 16));
    // First element: its size, then "/player/position/x" padded to 20 bytes.
    EXPECT_EQ(bytes.substr(16, 4), word(28));
    // The address has 18 characters, so two zeros bring it to 20.
    EXPECT_EQ(bytes.substr(20, 20), std::string("/player/position/x\0\0", 20));

    // One character longer than "/player", but "/entity3/position/x" is 19 characters and with its
    // closing zero still fills exactly 20 bytes, so the total does not change.
    const std::unique_ptr<Bundle> entity = gameBundle("/entity3", values);
    EXPECT_EQ(encode(*entity).size(), 176u);
    // "/collision/position/x" has 21 characters and pads to 24, while the colour addresses still
    // fit in 20. Two elements grow by 4 bytes each, hence 184.
    const std::unique_ptr<Bundle> collision = gameBundle("/collision", values);
    EXPECT_EQ(encode(*collision).size(), 184u);
}

TEST(Bundle, LibloReadsTheGameBundlesBack)
{
    const float values[5] = {0.125f, -0.5f, 1.0f, 0.3f, 2.0f};
    for (const std::string prefix : {"/player", "/entity0", "/entity7", "/collision"})
    {
        SCOPED_TRACE(prefix);
        const std::string bytes = encode(*gameBundle(prefix, values));
        // A new Reader for each prefix, so the counts below start from nothing every time.
        Reader reader;
        ASSERT_EQ(reader.dispatch(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        ASSERT_EQ(reader.messages.size(), 5u);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(reader.messages[i].path, prefix + suffixes[i]);
            EXPECT_EQ(reader.messages[i].types, "f");
            // Exact comparison is right even for 0.3f: a float travels as its 32 bits and is never
            // rounded on the way.
            EXPECT_EQ(reader.messages[i].arguments, std::vector<Argument>{floatArg(values[i])});
        }
        // The five messages share one bundle, so one time tag is recorded, not five.
        ASSERT_EQ(reader.bundleTimeTags.size(), 1u);
        EXPECT_EQ(reader.bundleTimeTags[0].sec, 0u);
        EXPECT_EQ(reader.bundleTimeTags[0].frac, 1u);
    }
}

// The nested bundle is added first on purpose; if elements were written in the order added, the
// byte comparison below would fail.
TEST(Bundle, MessagesComeBeforeNestedBundlesWhateverTheOrderAdded)
{
    auto* inner = new Bundle();
    auto* innerMessage = new Message();
    innerMessage->setAddress("/inner");
    innerMessage->addInt(2);
    inner->addMessage(innerMessage, true);
    // Values other than 0 and 1 tell the inner time tag apart from the outer one in the bytes.
    inner->setTimeTag(5, 6);

    Bundle outer;
    // addElement takes either kind and sorts it by what it is, which the two counts below confirm:
    // one message and one bundle.
    EXPECT_TRUE(outer.addElement(inner, true));
    auto* first = new Message();
    first->setAddress("/first");
    first->addFloat(1.0f);
    EXPECT_TRUE(outer.addElement(first, true));
    EXPECT_EQ(outer.getNumMessages(), 1);
    EXPECT_EQ(outer.getNumBundles(), 1);

    const std::string bytes = encode(outer);
    // "#bundle" header, then the message, then the nested bundle.
    const std::string firstBytes = std::string("/first\0\0,f\0\0", 12) + word(0x3f800000);
    // A nested bundle is a whole bundle of its own, with header and sized elements; the outer
    // bundle only puts a size in front of it.
    const std::string innerBytes = std::string("#bundle\0", 8) + word(5) + word(6)
                                   + element(std::string("/inner\0\0,i\0\0", 12) + word(2));
    EXPECT_EQ(bytes, bundleHeader + element(firstBytes) + element(innerBytes));

    Reader reader;
    ASSERT_EQ(reader.dispatch(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    ASSERT_EQ(reader.messages.size(), 2u);
    EXPECT_EQ(reader.messages[0].path, "/first");
    EXPECT_EQ(reader.messages[1].path, "/inner");
    // The outer bundle counts as depth 1 and the inner one as depth 2.
    EXPECT_EQ(reader.maxBundleDepth, 2);
}

// liblo writes message, nested bundle, message, so the decoder has to carry on after the nested
// bundle to find "/outer/c".
TEST(Bundle, DecodesLibloBundleWithANestedBundle)
{
    lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message a = lo_message_new();
    lo_message_add_int32(a, 7);
    lo_message_add_float(a, 0.5f);
    lo_message_add_string(a, "seven");
    lo_bundle_add_message(outer, "/outer/a", a);
    lo_bundle inner = lo_bundle_new(lo_timetag{100, 200});
    lo_message b = lo_message_new();
    lo_message_add_float(b, -1.25f);
    lo_bundle_add_message(inner, "/inner/b", b);
    lo_bundle_add_bundle(outer, inner);
    lo_message c = lo_message_new();
    lo_message_add_string(c, "after");
    lo_message_add_int32(c, -3);
    lo_bundle_add_message(outer, "/outer/c", c);
    const Encoded bytes = serialise(outer);
    // The bytes must be taken before this call, because freeing recursively also frees the nested
    // bundle and the messages in it.
    lo_bundle_free_recursive(outer);

    ASSERT_TRUE(OSC::isBundle(bytes.data(), bytes.length()));
    ASSERT_FALSE(OSC::isMessage(bytes.data(), bytes.length()));
    const Bundle bundle(bytes.data(), bytes.length());
    EXPECT_EQ(bundle.getTimeTagSeconds(), 0u);
    EXPECT_EQ(bundle.getTimeTagFraction(), 1u);

    // Only the direct messages, in order; the nested bundle's message is held in the bundles.
    ASSERT_EQ(bundle.getNumMessages(), 2);
    // Three messages were sent, but index 2 is already past the end: the nested bundle's message
    // does not count among the direct ones.
    EXPECT_EQ(bundle.getMessage(2), nullptr);
    const Message* first = bundle.getMessage(0);
    EXPECT_EQ(first->getAddress(), "/outer/a");
    EXPECT_EQ(first->getTypeTags(), ",ifs");
    // Arguments are held in one list per type, so each list is checked alone; only the type tags
    // tell how they were mixed.
    EXPECT_EQ(plain(first->getInts()), std::vector<std::int32_t>{7});
    EXPECT_EQ(plain(first->getFloats()), std::vector<float>{0.5f});
    EXPECT_EQ(plain(first->getStrings()), std::vector<std::string>{"seven"});
    const Message* last = bundle.getMessage(1);
    EXPECT_EQ(last->getAddress(), "/outer/c");
    EXPECT_EQ(plain(last->getStrings()), std::vector<std::string>{"after"});
    EXPECT_EQ(plain(last->getInts()), std::vector<std::int32_t>{-3});

    ASSERT_EQ(bundle.getNumBundles(), 1);
    const Bundle* nested = bundle.getBundle(0);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->getTimeTagSeconds(), 100u);
    EXPECT_EQ(nested->getTimeTagFraction(), 200u);
    ASSERT_EQ(nested->getNumMessages(), 1);
    EXPECT_EQ(nested->getMessage(0)->getAddress(), "/inner/b");
    EXPECT_EQ(plain(nested->getMessage(0)->getFloats()), std::vector<float>{-1.25f});
    EXPECT_EQ(bundle.getBundle(1), nullptr);
}

// A message taken out of a received bundle must stand alone: its encoding holds neither the bundle
// header nor the element size.
TEST(Bundle, ReceivedMessagesEncodeAloneToTheirOwnBytes)
{
    const float values[5] = {0.5f, 0.25f, 1.0f, 0.0f, 0.75f};
    const std::string bytes = encode(*gameBundle("/entity2", values));
    const std::unique_ptr<Bundle> bundle = decode(bytes);
    ASSERT_EQ(bundle->getNumMessages(), 5);
    // Element i sits after the 16-byte header and i earlier elements of 4 + 28 bytes each.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(encode(*bundle->getMessage(i)), bytes.substr(16 + 32 * static_cast<size_t>(i) + 4, 28));
    // Changed after decoding, a received message grows in place.
    bundle->getMessage(0)->addInt(3);
    // The new int goes behind the float that arrived, and ",fi" still fits the four bytes that
    // ",f" took.
    EXPECT_EQ(bundle->getMessage(0)->getTypeTags(), ",fi");
    // Only the int's 4 bytes are added to the 176. The bundle works out its size anew from its
    // messages, so a change made through getMessage is counted.
    EXPECT_EQ(bundle->getSize(), 180);
}

TEST(Bundle, GetMessageOutsideTheListIsNull)
{
    Bundle bundle;
    EXPECT_EQ(bundle.getMessage(0), nullptr);
    EXPECT_EQ(bundle.getMessage(-1), nullptr);
    // Declared after the bundle and so destroyed before it. Adding it with false keeps the bundle
    // from deleting an object on the stack.
    Message message;
    message.setAddress("/m");
    bundle.addMessage(&message, false);
    EXPECT_EQ(bundle.getMessage(0), &message);
    EXPECT_EQ(bundle.getMessage(1), nullptr);
    // Header 16, element size 4, then the message: "/m" padded to 4 and "," padded to 4.
    EXPECT_EQ(bundle.getSize(), 16 + 4 + 8);
}

TEST(Bundle, DeletesOwnedElementsOnly)
{
    int destroyed = 0;
    // Lives outside the inner block, so it is still there when the bundle goes and the count is
    // read; had the bundle deleted it, the count would be 3.
    CountedMessage kept(destroyed);
    {
        Bundle bundle;
        bundle.addMessage(new CountedMessage(destroyed), true);
        bundle.addMessage(&kept, false);
        EXPECT_TRUE(bundle.addElement(new CountedMessage(destroyed), true));
        // An empty message is neither message nor bundle: not added, and deleted as it was owned.
        EXPECT_FALSE(bundle.addElement(new Message(), true));
        // The two owned messages and the borrowed one; the refused empty message leaves no gap or
        // entry.
        EXPECT_EQ(bundle.getNumMessages(), 3);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(Bundle, BufferIsReusedWhenEncodedAgain)
{
    const float values[5] = {1, 2, 3, 4, 5};
    const std::unique_ptr<Bundle> bundle = gameBundle("/player", values);
    ASSERT_EQ(bundle->getSize(), 176);
    const char* first = bundle->getData();
    // Copied, because the second encoding may write into the very buffer that first points to.
    const std::string once(first, 176);
    ASSERT_EQ(bundle->getSize(), 176);
    EXPECT_EQ(bundle->getData(), first);
    EXPECT_EQ(std::string(first, 176), once);
}

// One damaged input with the number of direct messages and direct bundles that must survive it.
struct DamagedBundleCase
{
    // Becomes the last part of the test's name, so only letters and digits are used.
    const char* name;
    std::string bytes;
    int messages;
    int bundles;
};

class DamagedBundle : public testing::TestWithParam<DamagedBundleCase>
{
};

// Decoding stops at damage but keeps what it has read. As the undamaged messages are all copies of
// messageX, the address check shows that none was made from stray bytes.
TEST_P(DamagedBundle, KeepsWhatCameBeforeTheDamage)
{
    const DamagedBundleCase& c = GetParam();
    const std::unique_ptr<Bundle> bundle = decode(c.bytes);
    EXPECT_EQ(bundle->getNumMessages(), c.messages);
    EXPECT_EQ(bundle->getNumBundles(), c.bundles);
    for (int i = 0; i < bundle->getNumMessages(); ++i)
        EXPECT_EQ(bundle->getMessage(i)->getAddress(), "/x");
}

// There are two kinds of trouble. A size that cannot be right ends the reading: 100 with 12 bytes
// left, 0xfffffff0 (which is -16 when signed), or two bytes where four are needed. An element with
// a good size but unknown contents is stepped over, even one of 5 bytes, and the next is read. In
// the nested case the inner bundle's own size is good, so it is kept although its last element is
// missing.
INSTANTIATE_TEST_SUITE_P(
    Hostile, DamagedBundle,
    testing::Values(
        DamagedBundleCase{"HeaderCutShort", std::string("#bundle\0\0\0\0\0", 12), 0, 0},
        DamagedBundleCase{"SizeRunsPastTheEnd", bundleHeader + element(messageX) + word(100) + messageX, 1, 0},
        DamagedBundleCase{"NegativeSize", bundleHeader + element(messageX) + word(0xfffffff0u) + messageX, 1, 0},
        DamagedBundleCase{"SizeCutShort", bundleHeader + element(messageX) + std::string("\0\0", 2), 1, 0},
        DamagedBundleCase{"UnknownElementIsSkipped",
                          bundleHeader + element("junk") + element(messageX) + element(std::string(5, '\0'))
                              + element(messageX),
                          2, 0},
        DamagedBundleCase{"EmptyElementIsSkipped", bundleHeader + element("") + element(messageX), 1, 0},
        DamagedBundleCase{"NestedBundleCutShortKeepsItsPart",
                          bundleHeader + element(messageX) + element(bundleHeader + element(messageX) + word(99)), 1, 1}),
    [](const testing::TestParamInfo<DamagedBundleCase>& info) { return info.param.name; });

TEST(Bundle, NestingDepthIsBounded)
{
    // A datagram that is bundles nested as deep as its bytes allow.
    std::string bytes = bundleHeader + element(messageX);
    // Each level adds a header and a size, 20 bytes. From 32 bytes at the start, 600 levels make
    // 12032, which the next check holds against the datagram limit.
    for (int level = 0; level < 600; ++level)
        bytes = bundleHeader + element(bytes);
    ASSERT_LT(bytes.size(), static_cast<size_t>(UDPSocket::maxDatagramSize));

    const std::unique_ptr<Bundle> bundle = decode(bytes);
    int depth = 0;
    // Follows the first nested bundle down and does not count the outermost one, so depth is the
    // number of levels below it that were kept.
    for (const Bundle* level = bundle.get(); level->getNumBundles() > 0; level = level->getBundle(0))
        ++depth;
    EXPECT_EQ(depth, Bundle::maxNestingDepth);
}

// Our bytes over real UDP to a liblo server, and liblo's oscsend to our socket.
TEST(Bundle, TravelsOverUdpBetweenUsAndLiblo)
{
    Reader reader(true);
    UDPSocket sender("127.0.0.1", static_cast<std::uint16_t>(reader.port()));
    const float values[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const std::string bytes = encode(*gameBundle("/entity5", values));
    ASSERT_EQ(sender.sendData(bytes.data(), static_cast<int>(bytes.size())), 176);
    // A plain message in a datagram of its own, to show that liblo takes both kinds from the same
    // sender.
    Message highScore;
    highScore.setAddress("/highScore");
    highScore.addInt(12);
    const std::string scoreBytes = encode(highScore);
    sender.sendData(scoreBytes.data(), static_cast<int>(scoreBytes.size()));

    // Five messages from the bundle and one high score make 6. The number of tries is limited so
    // that a lost datagram fails the test instead of hanging it.
    for (int tries = 0; tries < 40 && reader.messages.size() < 6; ++tries)
        reader.receive(50);
    ASSERT_EQ(reader.messages.size(), 6u);
    EXPECT_EQ(reader.messages[4].path, "/entity5/colour/b");
    EXPECT_EQ(reader.messages[4].arguments, std::vector<Argument>{floatArg(0.5f)});
    EXPECT_EQ(reader.messages[5].path, "/highScore");
    EXPECT_EQ(reader.messages[5].arguments, std::vector<Argument>{intArg(12)});

    UDPSocket listener;
    // Port 0 lets the system pick a free port, which getBoundPort then reports. The socket is
    // bound before oscsend runs, so the datagram waits in it until it is read.
    listener.setPort(0);
    ASSERT_TRUE(listener.bindSocket(true));
    // The letters ifs give the types of the three values after them, and the quotes keep "two
    // words" a single argument in the shell.
    const std::string command = "oscsend 127.0.0.1 " + std::to_string(listener.getBoundPort())
                                + " /from/oscsend ifs 42 0.75 'two words' 2>&1";
    // system returns a wait status, not the exit code, hence the two macros. If oscsend is not
    // installed the shell exits with 127 and the test stops here, showing the command.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    ASSERT_EQ(listener.waitForData(2000), UDPSocket::WaitResult::readable);
    int length = 0;
    const char* received = listener.getData(length);
    ASSERT_GT(length, 0);
    ASSERT_TRUE(OSC::isMessage(received, length));
    const Message message(received, length);
    EXPECT_EQ(message.getAddress(), "/from/oscsend");
    EXPECT_EQ(message.getTypeTags(), ",ifs");
    EXPECT_EQ(plain(message.getInts()), std::vector<std::int32_t>{42});
    EXPECT_EQ(plain(message.getFloats()), std::vector<float>{0.75f});
    EXPECT_EQ(plain(message.getStrings()), std::vector<std::string>{"two words"});
}

// A kind of box registered the way the built-in kinds are is one class and one registration:
// wired like any send box, it gets every packet its wires pass, routed and muted as theirs; and
// a listen box of such a kind feeds its wires as a port does; and a patch file holds its boxes,
// with the kind's own attribute, as it holds the built-in ones.
#include "BayFixture.h"

#include "forwarding/boxes/BoxKinds.h"
#include "forwarding/patch/PatchFile.h"
#include "forwarding/patch/PatchLoader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace bay_test;

namespace
{
    /** A send box that keeps what it is sent, in memory. */
    class MemorySink : public SendBox
    {
    public:
        // A sink has nothing to open for a wire, so each wire gets a bare WireIn and both the
        // target and the error number go unused.
        std::unique_ptr<WireIn> makeWireIn (const Target&, int&) override { return std::make_unique<WireIn>(); }

        // Copies the bytes out, because the packets lie in a buffer that the router fills again.
        // The whole batch is kept under one lock, so a test reading through getKept sees all of a
        // batch or none of it.
        Result send (WireIn&, const Packet* packets, int count) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            for (int i = 0; i < count; ++i)
                kept.emplace_back (packets[i].data, static_cast<size_t> (packets[i].length));
            // Reporting the full count as sent is what the tests later read back as the wire's
            // sent traffic.
            Result result;
            result.sent = count;
            return result;
        }

        // Returns a copy, so the caller can sort and compare it without the lock while further
        // packets come in.
        std::vector<std::string> getKept() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return kept;
        }

    private:
        mutable std::mutex lock;
        std::vector<std::string> kept;
    };

    /** The sinks the kind has made, newest last; a test's own, so shared by nothing else. */
    std::vector<MemorySink*>& made()
    {
        // These pointers own nothing and are not removed when a bay destroys its boxes, so an
        // older entry may point at a sink that is gone. Take back() right after giving a box the
        // memory kind, and use it only while that box lives.
        static std::vector<MemorySink*> sinks;
        return sinks;
    }

    // One name serves both a send kind and a listen kind. The two are registered separately, so
    // neither registration blocks the other.
    const juce::String memoryKind { "memory (test)" };

    /** How the memory kinds are held in a patch file: transport="memory", and how many packets a
        box keeps, "depth", a whole number from 1 to 64 (none: keep them all). */
    BoxFilePart memoryFile()
    {
        // Each attribute brings a reader that checks and stores it, a writer that gives its text
        // back, and the words used to refuse it on a box of another kind.
        return { "memory", { { "depth",
            [] (const juce::String& text, BoxFileSettings& settings, juce::String& reason)
            {
                // The digit check comes first because getIntValue would read "8x" as 8. An empty
                // text passes that check but reads as 0, so the range refuses it, just as it
                // refuses "100".
                if (! text.containsOnly ("0123456789") || text.getIntValue() < 1 || text.getIntValue() > 64)
                {
                    reason = "has depth=\"" + text + "\", which is not a number from 1 to 64.";
                    return false;
                }
                // The text is stored as written and not as a number, so a patch read and saved
                // again gives the same bytes.
                settings.other["depth"] = text;
                return true;
            },
            [] (const BoxFileSettings& settings)
            {
                // An empty result stands for no attribute: a memory box without a depth is written
                // with no depth at all.
                const auto found = settings.other.find ("depth");
                return found != settings.other.end() ? found->second : juce::String();
            },
            "keeps a depth, which only a memory box has." } } };
    }

    BoxPatcherPart memoryPatcher()
    {
        return { [] (const BoxTagFacts&) { return juce::String ("memory"); }, { { "Memory (test)" } } };
    }

    void registerMemoryKind()
    {
        // The static makes the registration run once per process however many tests call this; a
        // second attempt under the same name would return false. A failed assertion here leaves
        // this helper only, not the test that called it.
        static const bool registered = BoxKinds::registerSendKind ({ memoryKind, [] (const SendBox::Settings&)
        {
            // The raw pointer is noted before ownership passes to the caller; moving the
            // unique_ptr does not move the sink, so the pointer stays good.
            auto sink = std::make_unique<MemorySink>();
            made().push_back (sink.get());
            return sink;
        }, memoryFile(), memoryPatcher() });
        ASSERT_TRUE (registered);
    }

    /** A listen box whose packets are handed to it in memory, by feed(). */
    class MemorySource : public ListenSource
    {
    public:
        using ListenSource::ListenSource;
        // Counting destructions lets a test see that a box was really let go after its kind
        // changed. The count runs across the whole process, so compare it with a value taken just
        // before.
        ~MemorySource() override { ++sourcesGone; }

        static inline std::atomic<int> sourcesGone { 0 };

        // No socket is opened. The box just says that it listens, and its packets come from
        // feed().
        Binding bind (const Settings&) override
        {
            Binding binding;
            binding.listening = true;
            return binding;
        }
        juce::String describe (std::uint16_t) const override { return "memory"; }

        // Keeps the loop for feed() to post to. The pointer is atomic because the test's thread
        // reads it while the bay sets and clears it.
        bool startReading (EventLoop& loop) override
        {
            reading.store (&loop);
            return true;
        }
        void stopReading (EventLoop&) override { reading.store (nullptr); }

        /** Whether the forwarding thread reads it: its wires are there. */
        bool isReading() const { return reading.load() != nullptr; }

        /** Hands the router one packet from the forwarding thread, as a box that read it would. */
        void feed (const std::string& bytes)
        {
            // Call this only once isReading() is true, since the loop pointer is null before that.
            // The bytes are captured by value because the task may run after feed() has returned,
            // and the source must still be alive when it does.
            reading.load()->post ([this, bytes]
            {
                // The router's own burst buffer is reused, which is why this runs on the loop's
                // thread and not the caller's. The bytes have to fit in one packet slot.
                auto& packet = router.getBurst()[0];
                std::memcpy (packet.data, bytes.data(), bytes.size());
                packet.length = static_cast<int> (bytes.size());
                PacketSender::setLoopback (packet, 1);
                router.deliver (input, &packet, 1);
            });
        }

    private:
        std::atomic<EventLoop*> reading { nullptr };
    };

    std::vector<MemorySource*>& madeSources()
    {
        static std::vector<MemorySource*> sources;
        return sources;
    }

    void registerMemorySourceKind()
    {
        // As with the sinks, the static keeps repeated calls from registering the name twice.
        static const bool registered = BoxKinds::registerListenKind ({ memoryKind, [] (Router& router, Router::Input& input)
        {
            auto source = std::make_unique<MemorySource> (router, input);
            madeSources().push_back (source.get());
            return source;
        }, memoryFile(), memoryPatcher() });
        ASSERT_TRUE (registered);
    }

    // Builds an OSC message with one integer argument. The address gets at least one zero and is
    // padded to a multiple of four: "/keep/x" has 7 characters and becomes 8 bytes, while an
    // address of 8 would become 12. With 4 bytes of type tag and 4 of value, "/keep/x" makes 16
    // bytes.
    std::string oscInt (const char* address, int value)
    {
        std::string bytes (address);
        do
            bytes.push_back ('\0');
        while (bytes.size() % 4 != 0);
        // The explicit length keeps the two padding zeros; without it the append would stop at the
        // first one.
        bytes.append (",i\0\0", 4);
        // The highest byte goes first, as OSC wants it, so 1 becomes 0, 0, 0, 1.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back (static_cast<char> ((value >> shift) & 0xff));
        return bytes;
    }

    using BoxKindTest = BayTest;
}

TEST_F (BoxKindTest, AKindRegisteredLikeTheBuiltInOnesIsWiredRoutedAndMuted)
{
    registerMemoryKind();
    EXPECT_FALSE (BoxKinds::registerSendKind ({ memoryKind, [] (const SendBox::Settings&) { return std::make_unique<MemorySink>(); } }))
        << "a name is registered once";
    EXPECT_FALSE (BoxKinds::registerSendKind ({ BoxKinds::udp, [] (const SendBox::Settings&) { return std::make_unique<MemorySink>(); } }));

    const auto listen = listenOnAnyPort();
    const auto box = bay->addSendPort ("memory", "", 0);
    ASSERT_TRUE (bay->setSendBoxKind (box, memoryKind));
    EXPECT_EQ (bay->getSendPort (box)->kind, memoryKind);
    ASSERT_FALSE (made().empty());
    const auto& sink = *made().back();
    // Two wires join the same pair of boxes, so one packet can reach the sink twice, once for each
    // wire that passes it.
    const auto plain = bay->addWire (listen, box);
    const auto routed = bay->addWire (listen, box);
    ASSERT_NE (plain, PatchBay::noId);
    WireFilter::Route route;
    route.patterns = { "/keep/*" };
    ASSERT_EQ (bay->setWireRoute (routed, route), "");

    const auto kept = oscInt ("/keep/x", 1);
    const auto held = oscInt ("/drop/x", 2);
    send (listen, kept);
    send (listen, held);
    // Three is the sum of both wires: the plain one passes both messages, the routed one only
    // "/keep/x".
    ASSERT_TRUE (deadline.waitFor ([&] { return sink.getKept().size() == 3; }));
    // The two came in one burst or in two, so the wires' shares may interleave either way.
    auto got = sink.getKept();
    std::sort (got.begin(), got.end());
    auto expected = std::vector<std::string> { kept, kept, held };
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (got, expected);
    EXPECT_EQ (bay->getWireTraffic (plain).sent, 2u);
    EXPECT_EQ (bay->getWireTraffic (routed).sent, 1u);
    EXPECT_EQ (bay->getWireTraffic (routed).filtered, 1u);

    // With the plain wire muted, "/keep/y" can arrive through the routed wire alone, which takes
    // the sink from 3 packets to 4.
    bay->setWireMuted (plain, true);
    const auto after = oscInt ("/keep/y", 3);
    send (listen, after);
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == 3; }));
    ASSERT_TRUE (deadline.waitFor ([&] { return sink.getKept().size() == 4; }));
    EXPECT_EQ (sink.getKept().back(), after);
    EXPECT_EQ (bay->describeSendError (box), "There is no address to send to.");
    EXPECT_TRUE (bay->removeSendPort (box));
}

TEST_F (BoxKindTest, AnUnknownKindLeavesThePortAsItWas)
{
    UdpPeer out;
    const auto listen = listenOnAnyPort();
    const auto box = bay->addSendPort ("out", "127.0.0.1", out.port());
    bay->addWire (listen, box);
    // The refused change must leave the working box and its wire in place, so a real datagram is
    // sent through afterwards and not just the kind's name compared.
    EXPECT_FALSE (bay->setSendBoxKind (box, "no such kind"));
    EXPECT_EQ (bay->getSendPort (box)->kind, BoxKinds::udp);
    const auto bytes = numbered (7);
    send (listen, bytes);
    EXPECT_TRUE (arrives (out, bytes));
}

TEST_F (BoxKindTest, AListenKindRegisteredLikeTheBuiltInOnesFeedsItsWires)
{
    registerMemoryKind();
    registerMemorySourceKind();
    EXPECT_FALSE (BoxKinds::registerListenKind ({ BoxKinds::tcp, [] (Router& router, Router::Input& input)
                                                  { return std::make_unique<MemorySource> (router, input); } }));

    UdpPeer out;
    const auto listen = listenOnAnyPort ("memory");
    ASSERT_TRUE (bay->setListenBoxKind (listen, memoryKind));
    EXPECT_EQ (bay->getListenPort (listen)->kind, memoryKind);
    EXPECT_EQ (bay->describeListenBox (listen), "memory");
    ASSERT_FALSE (madeSources().empty());
    auto& source = *madeSources().back();

    // Into the in-memory sink, routed, and into a real UDP port beside it.
    const auto sinkBox = bay->addSendPort ("memory", "", 0);
    ASSERT_TRUE (bay->setSendBoxKind (sinkBox, memoryKind));
    const auto& sink = *made().back();
    const auto routed = bay->addWire (listen, sinkBox);
    WireFilter::Route route;
    route.patterns = { "/keep/*" };
    ASSERT_EQ (bay->setWireRoute (routed, route), "");
    const auto udpBox = bay->addSendPort ("out", "127.0.0.1", out.port());
    ASSERT_NE (bay->addWire (listen, udpBox), PatchBay::noId);
    // The wires have to be in place and the loop known before anything is fed, because feed() uses
    // the loop pointer unchecked.
    ASSERT_TRUE (deadline.waitFor ([&] { return source.isReading(); }));

    const auto kept = oscInt ("/keep/x", 1);
    const auto held = oscInt ("/drop/x", 2);
    source.feed (kept);
    source.feed (held);
    EXPECT_TRUE (arrives (out, kept));
    EXPECT_TRUE (arrives (out, held));
    // The packets are fed in order, so once the second is counted as filtered, the first has
    // already been through the routed wire and the sink's content is final.
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (routed).filtered == 1; }));
    EXPECT_EQ (sink.getKept(), std::vector<std::string> { kept });
    EXPECT_EQ (bay->getReceived (listen), 2u);

    // Made a UDP port again, it listens on the network and the memory box is let go.
    const auto gone = MemorySource::sourcesGone.load();
    // The call destroys the memory source before it returns, as the count is checked without
    // waiting. The reference source must not be used from here on.
    ASSERT_TRUE (bay->setListenTransport (listen, PatchBay::Transport::udp));
    EXPECT_EQ (bay->getListenPort (listen)->kind, BoxKinds::udp);
    EXPECT_EQ (MemorySource::sourcesGone.load(), gone + 1);
    const auto bytes = numbered (9);
    send (listen, bytes);
    EXPECT_TRUE (arrives (out, bytes));
    EXPECT_FALSE (bay->setListenBoxKind (listen, "no such kind"));
    EXPECT_EQ (bay->getListenPort (listen)->kind, BoxKinds::udp);
}

TEST_F (BoxKindTest, APatchFileHoldsBoxesOfAKindWithTheirOwnAttribute)
{
    registerMemoryKind();
    registerMemorySourceKind();
    // The kind's name is new here, but its file part uses "memory" again, and that alone is enough
    // to be refused.
    EXPECT_FALSE (BoxKinds::registerSendKind ({ "memory again (test)", [] (const SendBox::Settings&) { return std::make_unique<MemorySink>(); },
                                                memoryFile() }))
        << "two kinds the file names alike could not be told apart";

    PatchFile::Patch patch;
    patch.listenPorts.emplace_back ("Deep", "0");
    patch.listenPorts.back().transport = BoxKindName (memoryKind);
    patch.listenPorts.back().other["depth"] = "8";
    patch.listenPorts.emplace_back ("Plain", "0");
    patch.sendPorts.emplace_back ("Sink", "127.0.0.1", "9");
    patch.sendPorts.back().transport = BoxKindName (memoryKind);
    // A wire names its ends by position in the two lists, so this one runs from "Deep" to "Sink".
    patch.wires.emplace_back (0, 0);
    const auto text = PatchFile::toXml (patch);
    EXPECT_TRUE (text.contains (R"(<ListenPort name="Deep" port="0" transport="memory" depth="8"/>)")) << text;
    // A UDP box is written without a transport attribute, so its absence means UDP when the file
    // is read.
    EXPECT_TRUE (text.contains (R"(<ListenPort name="Plain" port="0"/>)")) << text;
    EXPECT_TRUE (text.contains (R"(<SendPort name="Sink" address="127.0.0.1" port="9" transport="memory"/>)")) << text;

    PatchFile::Patch read;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, read, error)) << error;
    EXPECT_TRUE (read.ignored.isEmpty()) << read.describeIgnored();
    ASSERT_EQ (read.listenPorts.size(), 2u);
    EXPECT_EQ (read.listenPorts[0].kind(), memoryKind);
    EXPECT_EQ (read.listenPorts[0].other["depth"], "8");
    EXPECT_EQ (read.listenPorts[1].kind(), BoxKinds::udp);
    EXPECT_EQ (read.sendPorts.at (0).kind(), memoryKind);
    EXPECT_EQ (PatchFile::toXml (read), text) << "saved again byte for byte";

    // Made in the bay as that kind, wired as the file says.
    PatchLoader::Added added;
    // The added ids follow the order of the file, so index 0 is "Deep" and index 1 is "Plain".
    ASSERT_TRUE (PatchLoader::add (read, *bay, added, error)) << error;
    EXPECT_EQ (bay->getListenPort (added.listenPorts.at (0))->kind, memoryKind);
    EXPECT_EQ (bay->getListenPort (added.listenPorts.at (1))->kind, BoxKinds::udp);
    EXPECT_EQ (bay->getSendPort (added.sendPorts.at (0))->kind, memoryKind);

    // In turn: a value its own reader refuses, the memory attribute on a UDP box, a TCP attribute
    // on a memory box, and a transport that is only the beginning of a known name, which must not
    // match.
    const struct { const char* element; const char* reason; } refused[] = {
        { R"(<ListenPort name="Deep" port="0" transport="memory" depth="100"/>)", "depth=\"100\", which is not a number" },
        { R"(<ListenPort name="Deep" port="0" depth="4"/>)", "keeps a depth, which only a memory box has." },
        { R"(<SendPort name="Sink" address="h" port="9" transport="memory" framing="slip"/>)", "only a TCP box" },
        { R"(<SendPort name="Sink" address="h" port="9" transport="memo"/>)", "transport=\"memo\"" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.element);
        PatchFile::Patch kept;
        EXPECT_FALSE (PatchFile::fromXml (juce::String ("<VARDENPatch version=\"1\">") + c.element + "</VARDENPatch>", kept, error));
        EXPECT_TRUE (error.contains (c.reason)) << error;
    }
}

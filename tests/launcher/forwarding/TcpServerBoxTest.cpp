// A TCP listen box on its own forwarding loop, handing what its clients send to a send box that
// notes it: how many frames one client may hand on before the others have their turn, and who
// makes room when the box is full. The loop is held between steps where a test needs every
// client's bytes waiting before the box reads any.
#include "BayFixture.h"
#include "RawTcpClient.h"

#include "forwarding/boxes/TcpServerBox.h"
#include "forwarding/engine/EventLoop.h"
#include "forwarding/engine/Router.h"

#include <atomic>
#include <future>

using namespace bay_test;

namespace
{
    using Framing = OscStreamFraming::Framing;

    /** Notes the sender's port of every packet it is handed, in order. */
    class NotingBox : public SendBox
    {
    public:
        explicit NotingBox (size_t room) { senders.reserve (room); }

        std::unique_ptr<WireIn> makeWireIn (const Target&, int&) override { return std::make_unique<WireIn>(); }

        Result send (WireIn&, const Packet* packets, int count) override
        {
            for (int i = 0; i < count && senders.size() < senders.capacity(); ++i)
                senders.push_back (packets[i].senderPort);
            handed.fetch_add (count, std::memory_order_release);
            return { count, 0 };
        }

        /** Read once handed has been seen to reach what is waited for. */
        std::vector<std::uint16_t> senders;
        std::atomic<int> handed { 0 };
    };

    /** A TCP listen box wired to a noting box, on a loop of its own. */
    class TcpServerBoxTest : public ::testing::Test
    {
    protected:
        explicit TcpServerBoxTest (size_t room = 1 << 16) : noting (room) {}

        void start (Framing framing, EventLoop::Clock::duration idleBound = TcpServerBox::defaultIdleBound)
        {
            wire.box = &noting;
            int error = 0;
            wire.in = noting.makeWireIn ({}, error);
            input.wires.assign (1, &wire);
            box = std::make_unique<TcpServerBox> (router, input);
            box->setIdleBound (idleBound);
            ListenSource::Settings settings;
            settings.framing = framing;
            const auto binding = box->bind (settings);
            ASSERT_TRUE (binding.listening) << binding.error;
            port = binding.boundPort;
            bool reading = false;
            loop.run ([&] { reading = box->startReading (loop); });
            ASSERT_TRUE (reading);
        }

        /** Stops the box and lets it go, for another. */
        void stop()
        {
            if (box != nullptr)
                loop.run ([&] { box->stopReading (loop); });
            box.reset();
            released = {};
        }

        void TearDown() override { stop(); }

        /** Holds the loop in a round of its own until release() is called. */
        void hold()
        {
            std::promise<void> holding;
            auto held = holding.get_future();
            loop.post ([&holding, release = released.get_future().share()]
            {
                holding.set_value();
                release.wait();
            });
            held.wait();
        }
        void release() { released.set_value(); }

        bool waitForHanded (int count)
        {
            return deadline.waitFor ([&] { return noting.handed.load (std::memory_order_acquire) >= count; });
        }

        Deadline deadline;
        std::atomic<bool> counting { true };
        EventLoop loop { "tcp box test" };
        Router router { counting, loop };
        Router::Input input;
        Router::Wire wire;
        NotingBox noting;
        std::unique_ptr<TcpServerBox> box;
        std::uint16_t port = 0;
        std::promise<void> released;
    };
}

// Two clients whose tiny frames (empty ones too) are all waiting when the box first reads: it
// hands on at most one turn's frames of either before the other's, and every frame arrives.
TEST_F (TcpServerBoxTest, AClientHandsOnAtMostOneTurnOfFramesBeforeTheOthersHaveTheirs)
{
    const struct { Framing framing; std::string frame; const char* name; } rows[] = {
        { Framing::sizePrefixed, sizePrefixed (""), "empty size-prefixed frames" },
        { Framing::slip, "\xC0x\xC0", "one-byte SLIP frames" },
    };
    int handedBefore = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        stop();
        start (row.framing);
        RawClient first (port), second (port);
        ASSERT_TRUE (first.isConnected() && second.isConnected());
        ASSERT_TRUE (deadline.waitFor ([&] { return input.clientCount.load() == 2; }));

        constexpr int frames = 8 * TcpServerBox::readTurnFrames;
        std::string stream;
        for (int i = 0; i < frames; ++i)
            stream += row.frame;
        hold();
        ASSERT_TRUE (first.write (stream) && second.write (stream));
        ASSERT_TRUE (deadline.waitFor ([&] { return first.allTaken() && second.allTaken(); }));
        release();

        ASSERT_TRUE (waitForHanded (handedBefore + 2 * frames)) << noting.handed.load();
        const std::vector<std::uint16_t> senders (noting.senders.begin() + handedBefore, noting.senders.end());
        handedBefore = noting.handed.load();
        ASSERT_EQ (senders.size(), size_t { 2 * frames });
        EXPECT_EQ (std::count (senders.begin(), senders.end(), first.port()), frames);
        EXPECT_EQ (std::count (senders.begin(), senders.end(), second.port()), frames);
        // Every run of one client's frames but the last (when the other has none left) is a
        // turn's at most.
        size_t longest = 0, run = 0;
        for (size_t i = 0; i < senders.size(); ++i)
        {
            run = i > 0 && senders[i] == senders[i - 1] ? run + 1 : 1;
            const bool last = std::find (senders.begin() + static_cast<std::ptrdiff_t> (i), senders.end(),
                                         senders[i] == first.port() ? second.port() : first.port()) == senders.end();
            if (! last)
                longest = std::max (longest, run);
        }
        EXPECT_GT (longest, 0u);
        EXPECT_LE (longest, size_t { TcpServerBox::readTurnFrames });
    }
}

// A full box: a newcomer takes the place of the client that has sent nothing the longest when it
// has been idle past the bound, and is turned away, counted apart from the clients dropped, when
// none has.
TEST_F (TcpServerBoxTest, ANewcomerToAFullBoxTakesThePlaceOfTheClientIdleLongestPastTheBound)
{
    const struct { std::chrono::milliseconds idleBound; bool taken; } rows[] = {
        { std::chrono::milliseconds (0), true },
        { std::chrono::hours (1), false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.taken ? "idle past the bound" : "none idle past the bound");
        stop();
        input.clientsDropped = 0;
        input.clientsTurnedAway = 0;
        start (Framing::sizePrefixed, row.idleBound);
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < TcpServerBox::maxClients; ++i)
        {
            clients.push_back (std::make_unique<RawClient> (port));
            ASSERT_TRUE (clients.back()->isConnected()) << i;
        }
        ASSERT_TRUE (deadline.waitFor ([&] { return input.clientCount.load() == TcpServerBox::maxClients; }));
        // The first taken speaks, so the second is the one idle longest.
        const int handed = noting.handed.load();
        ASSERT_TRUE (clients[0]->write (sizePrefixed ("first")));
        ASSERT_TRUE (waitForHanded (handed + 1));

        RawClient newcomer (port);
        ASSERT_TRUE (newcomer.isConnected());
        if (row.taken)
        {
            EXPECT_TRUE (clients[1]->seesClose (deadline.remainingMs()));
            ASSERT_TRUE (newcomer.write (sizePrefixed ("newcomer")));
            ASSERT_TRUE (waitForHanded (handed + 2));
            EXPECT_EQ (noting.senders.back(), newcomer.port());
        }
        else
        {
            EXPECT_TRUE (newcomer.seesClose (deadline.remainingMs()));
            ASSERT_TRUE (deadline.waitFor ([&] { return input.clientsTurnedAway.load() == 1; }));
        }
        EXPECT_EQ (input.clientCount.load(), TcpServerBox::maxClients);
        EXPECT_EQ (input.clientsDropped.load(), row.taken ? 1u : 0u);
        EXPECT_EQ (input.clientsTurnedAway.load(), row.taken ? 0u : 1u);

        // The others are still read, the second too when nobody took its place.
        for (const int i : { 0, 2, TcpServerBox::maxClients - 1 })
        {
            const int before = noting.handed.load();
            ASSERT_TRUE (clients[static_cast<size_t> (i)]->write (sizePrefixed ("again")));
            ASSERT_TRUE (waitForHanded (before + 1)) << i;
        }
        EXPECT_EQ (clients[1]->seesClose (0), row.taken);
        clients.clear();
    }
}

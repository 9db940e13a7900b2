// Forwarding with real UDP on 127.0.0.1: independent peers send to the patch bay's listen ports
// and receive what it forwards, while the test edits ports and wires as the owning thread.
#include "BayFixture.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/time.h>
#include <thread>

using namespace bay_test;

namespace
{
    /** Runs on every way out of a scope, a failed assertion included. */
    class OnExit
    {
    public:
        explicit OnExit (std::function<void()> f) : action (std::move (f)) {}
        ~OnExit() { action(); }
        OnExit (const OnExit&) = delete;
        OnExit& operator= (const OnExit&) = delete;

    private:
        std::function<void()> action;
    };

    /** A look-up that holds every name until it is let go, then answers 127.0.0.1. Shared with
        the resolver's threads, which may outlive the test's bay. */
    class HeldLookup : public std::enable_shared_from_this<HeldLookup>
    {
    public:
        HostResolver::Lookup lookup()
        {
            return [self = shared_from_this()] (const std::string& name, std::uint32_t& address)
            {
                std::unique_lock<std::mutex> guard (self->lock);
                self->names.push_back (name);
                self->changed.notify_all();
                self->changed.wait (guard, [&] { return self->released; });
                address = htonl (INADDR_LOOPBACK);
                return true;
            };
        }

        bool waitForLookUps (std::size_t count, const Deadline& deadline)
        {
            std::unique_lock<std::mutex> guard (lock);
            return changed.wait_for (guard, std::chrono::milliseconds (deadline.remainingMs()),
                                     [&] { return names.size() >= count; });
        }

        void release()
        {
            const std::lock_guard<std::mutex> guard (lock);
            released = true;
            changed.notify_all();
        }

    private:
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> names;
        bool released = false;
    };
}


class PatchBayTest : public BayTest
{
protected:
    /** Moves the listen port to a port that was free a moment ago; another program may take it
        first, so a few are tried. Returns the port it listens on, or 0. */
    std::uint16_t moveToAFreePort (Id listen)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const auto port = pickFreeUdpPort();
            if (bay->setListenPortNumber (listen, port))
                return port;
        }
        return 0;
    }
};

TEST_F (PatchBayTest, EverySizeIsForwardedByteForByteToEachWire)
{
    const auto listen = listenOnAnyPort();
    UdpPeer first, second;
    wireTo (listen, first);
    wireTo (listen, second);

    // Whole datagrams of every size UDP carries, the empty one included: the game's socket cuts
    // at 16383 bytes, the relay must not.
    const size_t sizes[] = { 0, 1, 176, 16383, 16384, 65507 };
    int sequence = 0;
    for (const auto size : sizes)
    {
        SCOPED_TRACE (size);
        const auto sent = numbered (sequence++, size);
        send (listen, sent);
        EXPECT_TRUE (arrives (first, sent));
        EXPECT_TRUE (arrives (second, sent));
    }
    EXPECT_TRUE (staysQuiet (first));
    EXPECT_TRUE (staysQuiet (second, 0));
}

TEST_F (PatchBayTest, ASendPortWiredTwiceGetsACopyPerWireInWiringOrderAndOneOnceEitherWireGoes)
{
    for (const bool removeFirst : { true, false })
    {
        SCOPED_TRACE (removeFirst ? "the first wire removed" : "the second wire removed");
        const auto listen = listenOnAnyPort();
        UdpPeer destination;
        const auto sendPort = sendPortTo (destination);

        // Each wire sends from a socket of its own: the source port tells the copies apart.
        const auto first = bay->addWire (listen, sendPort);
        std::uint16_t firstSource = 0, secondSource = 0, source = 0;
        send (listen, numbered (0));
        ASSERT_TRUE (arrives (destination, numbered (0), &firstSource));

        const auto second = bay->addWire (listen, sendPort);
        ASSERT_NE (second, first);
        for (int i = 1; i <= 3; ++i)
        {
            send (listen, numbered (i));
            ASSERT_TRUE (arrives (destination, numbered (i), &source));
            EXPECT_EQ (source, firstSource) << "the first wire sends first";
            ASSERT_TRUE (arrives (destination, numbered (i), &secondSource));
            EXPECT_NE (secondSource, firstSource);
        }

        EXPECT_TRUE (bay->removeWire (removeFirst ? first : second));
        EXPECT_EQ (bay->getListenPort (listen)->wires, std::vector<Id> { removeFirst ? second : first });
        send (listen, numbered (4));
        ASSERT_TRUE (arrives (destination, numbered (4), &source));
        EXPECT_EQ (source, removeFirst ? secondSource : firstSource);
        EXPECT_TRUE (staysQuiet (destination));

        bay->removeListenPort (listen);
        bay->removeSendPort (sendPort);
    }
}

TEST_F (PatchBayTest, TwoListenPortsWiredToOneSendPortForwardIndependently)
{
    const auto a = listenOnAnyPort ("a");
    const auto b = listenOnAnyPort ("b");
    UdpPeer destination;
    const auto sendPort = sendPortTo (destination);
    const auto wireA = bay->addWire (a, sendPort);
    bay->addWire (b, sendPort);

    // Each port's datagrams keep their order; how the two interleave is up to the thread.
    constexpr int count = 20;
    for (int i = 0; i < count; ++i)
    {
        send (a, numbered (i));
        send (b, numbered (1000 + i));
    }
    int nextA = 0, nextB = 1000;
    for (int i = 0; i < 2 * count; ++i)
    {
        const auto got = destination.receive (deadline.remainingMs());
        ASSERT_TRUE (got.has_value()) << "datagram " << i;
        const int sequence = sequenceOf (got->bytes);
        int& next = sequence >= 1000 ? nextB : nextA;
        EXPECT_EQ (sequence, next);
        EXPECT_EQ (got->bytes, numbered (sequence));
        next = sequence + 1;
    }
    EXPECT_EQ (nextA, count);
    EXPECT_EQ (nextB, 1000 + count);

    // Unwiring one leaves the other as it was.
    ASSERT_TRUE (bay->removeWire (wireA));
    send (a, numbered (50));
    send (b, numbered (1050));
    EXPECT_TRUE (arrives (destination, numbered (1050)));
    EXPECT_TRUE (staysQuiet (destination));
}

TEST_F (PatchBayTest, AnUnwiredPortKeepsWhatArrivesUntilItIsWired)
{
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    for (int i = 0; i < 3; ++i)
        send (listen, numbered (i));
    // Time for a thread that wrongly reads an unwired port to take them.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (bay->getReceived (listen), 0u);

    wireTo (listen, destination);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (arrives (destination, numbered (i)));
    EXPECT_TRUE (staysQuiet (destination));
    EXPECT_EQ (bay->getStale (listen), 0u);
}

TEST_F (PatchBayTest, DatagramsArrivingAfterTheLastWireWentWaitForTheNextOne)
{
    const auto listen = listenOnAnyPort();
    UdpPeer first, second;
    const auto firstWire = wireTo (listen, first);
    send (listen, numbered (0));
    ASSERT_TRUE (arrives (first, numbered (0)));

    ASSERT_TRUE (bay->removeWire (firstWire));
    for (int i = 1; i <= 2; ++i)
        send (listen, numbered (i));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    wireTo (listen, second);
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE (arrives (second, numbered (i)));
    EXPECT_TRUE (staysQuiet (first));
}

TEST_F (PatchBayTest, TheListenQueueHoldsABurstWhileNobodyIsWired)
{
    // The system's default queue (208 kB) holds 256 of these; the larger queue the bay asks for
    // is granted at least twice that even where the system caps it at its default.
    constexpr int burst = 400;
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    for (int i = 0; i < burst; ++i)
        send (listen, numbered (i, 64));

    wireTo (listen, destination);
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE (arrives (destination, numbered (i, 64))) << "datagram " << i << " of " << burst;
}

TEST_F (PatchBayTest, DatagramsThatWaitedMoreThanASecondAreDroppedWhenThePortIsWired)
{
    // A port that forwarded has stopped noting arrival times while its datagrams went straight
    // on; once its last wire goes it must note them again.
    for (const bool forwardedBefore : { false, true })
    {
        SCOPED_TRACE (forwardedBefore ? "after forwarding and losing its wire" : "never wired before");
        // More stale ones than the thread takes in one go.
        constexpr int stale = 100;
        const auto listen = listenOnAnyPort();
        UdpPeer destination;
        if (forwardedBefore)
        {
            const auto wire = wireTo (listen, destination);
            for (int i = 0; i < 3; ++i)
            {
                send (listen, numbered (1000 + i));
                ASSERT_TRUE (arrives (destination, numbered (1000 + i)));
            }
            ASSERT_TRUE (bay->removeWire (wire));
        }
        for (int i = 0; i < stale; ++i)
            send (listen, numbered (i));
        // Let them grow older than the second the bay keeps unread datagrams for.
        std::this_thread::sleep_for (std::chrono::milliseconds (1300));
        send (listen, numbered (stale));

        wireTo (listen, destination);
        EXPECT_TRUE (arrives (destination, numbered (stale))) << "the fresh one behind the stale ones goes on";
        EXPECT_TRUE (deadline.waitFor ([&] { return bay->getStale (listen) == stale; })) << bay->getStale (listen);

        for (int i = stale + 1; i < stale + 4; ++i)
        {
            send (listen, numbered (i));
            ASSERT_TRUE (arrives (destination, numbered (i)));
        }
        EXPECT_TRUE (staysQuiet (destination));
        EXPECT_EQ (bay->getStale (listen), static_cast<std::uint64_t> (stale));
        bay->removeListenPort (listen);
    }
}

TEST_F (PatchBayTest, RenamingKeepsTheSocketAndWhatIsQueuedInIt)
{
    const auto listen = listenOnAnyPort ("before");
    const auto port = portOf (listen);
    UdpPeer destination;
    send (listen, numbered (0));

    bay->renameListenPort (listen, "after");
    const auto& info = *bay->getListenPort (listen);
    EXPECT_EQ (info.name, "after");
    EXPECT_EQ (info.boundPort, port);
    EXPECT_TRUE (info.listening);

    wireTo (listen, destination);
    EXPECT_TRUE (arrives (destination, numbered (0)));
    send (listen, numbered (1));
    EXPECT_TRUE (arrives (destination, numbered (1)));
}

TEST_F (PatchBayTest, RenumberingAWiredPortMovesItsForwardingAndBackAgain)
{
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    wireTo (listen, destination);
    const auto wires = bay->getListenPort (listen)->wires;
    const auto first = portOf (listen);
    // Forwarding is under way, so the thread is waiting in the kernel for this port as it moves.
    send (listen, numbered (0));
    ASSERT_TRUE (arrives (destination, numbered (0)));

    const auto second = moveToAFreePort (listen);
    ASSERT_NE (second, 0);
    EXPECT_EQ (portOf (listen), second);
    EXPECT_EQ (bay->getListenPort (listen)->wires, wires);
    {
        // The old number is let go: another socket can have it, and what goes there stays there.
        HeldPort old (first);
        ASSERT_EQ (old.port(), first) << "the old port is still bound";
        ASSERT_TRUE (sender.sendTo (first, numbered (1)));
        send (listen, numbered (2));
        EXPECT_TRUE (arrives (destination, numbered (2)));
        EXPECT_TRUE (staysQuiet (destination));
    }

    // And back: the number it had is bound again, not refused as still in use.
    ASSERT_TRUE (bay->setListenPortNumber (listen, first)) << bay->describeListenError (listen);
    EXPECT_EQ (portOf (listen), first);
    EXPECT_EQ (bay->getListenPort (listen)->wires, wires);
    ASSERT_TRUE (sender.sendTo (second, numbered (3)));
    send (listen, numbered (4));
    EXPECT_TRUE (arrives (destination, numbered (4)));
    EXPECT_TRUE (staysQuiet (destination));
}

TEST_F (PatchBayTest, RenumberingDropsWhatWasQueuedAtTheOldNumber)
{
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    for (int i = 0; i < 3; ++i)
        send (listen, numbered (i));

    ASSERT_NE (moveToAFreePort (listen), 0);
    wireTo (listen, destination);
    // Anything still queued would be read the moment the port is wired, ahead of this one.
    send (listen, numbered (10));
    EXPECT_TRUE (arrives (destination, numbered (10)));
    EXPECT_TRUE (staysQuiet (destination));
}

TEST_F (PatchBayTest, APortThatCannotBeBoundKeepsItsWiresUntilANumberThatCan)
{
    HeldPort held;
    ASSERT_NE (held.port(), 0);
    for (const bool moved : { false, true })
    {
        SCOPED_TRACE (moved ? "moved onto the held port" : "added on the held port");
        UdpPeer destination;
        Id listen = PatchBay::noId;
        if (moved)
        {
            listen = listenOnAnyPort();
            wireTo (listen, destination);
            EXPECT_FALSE (bay->setListenPortNumber (listen, held.port()));
        }
        else
        {
            listen = bay->addListenPort ("held", held.port());
            ASSERT_NE (listen, PatchBay::noId);
            wireTo (listen, destination);
        }

        const auto& info = *bay->getListenPort (listen);
        EXPECT_FALSE (info.listening);
        EXPECT_EQ (info.port, held.port());
        EXPECT_EQ (info.boundPort, 0);
        EXPECT_EQ (info.error, EADDRINUSE);
        const auto message = bay->describeListenError (listen);
        EXPECT_TRUE (message.startsWith ("Port " + juce::String (held.port()) + " cannot be listened on: ")) << message;
        EXPECT_TRUE (message.contains (std::strerror (EADDRINUSE))) << message;
        const auto wires = info.wires;
        ASSERT_EQ (wires.size(), 1u);

        // A number that is free listens, and forwards through the wire it had.
        ASSERT_NE (moveToAFreePort (listen), 0);
        EXPECT_TRUE (info.listening);
        EXPECT_EQ (info.error, 0);
        EXPECT_TRUE (bay->describeListenError (listen).isEmpty());
        EXPECT_EQ (info.wires, wires);
        send (listen, numbered (1));
        EXPECT_TRUE (arrives (destination, numbered (1)));
        EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (wires[0]).sent == 1; }));

        bay->removeListenPort (listen);
    }
}

TEST_F (PatchBayTest, TwoSendPortsToTheSameDestinationAreEditedAndUnwiredApart)
{
    const auto listen = listenOnAnyPort();
    UdpPeer shared, moved;
    const auto firstSend = sendPortTo (shared, "first");
    const auto secondSend = sendPortTo (shared, "second");
    const auto firstWire = bay->addWire (listen, firstSend);
    std::uint16_t firstSource = 0, secondSource = 0, source = 0;
    send (listen, numbered (0));
    ASSERT_TRUE (arrives (shared, numbered (0), &firstSource));
    const auto secondWire = bay->addWire (listen, secondSend);
    send (listen, numbered (1));
    ASSERT_TRUE (arrives (shared, numbered (1), &source));
    ASSERT_EQ (source, firstSource);
    ASSERT_TRUE (arrives (shared, numbered (1), &secondSource));
    ASSERT_NE (secondSource, firstSource);

    // A new port on the second changes its destination only.
    bay->setSendPortNumber (secondSend, moved.port());
    EXPECT_EQ (bay->getSendPort (firstSend)->port, shared.port());
    EXPECT_EQ (bay->getSendPort (secondSend)->port, moved.port());
    send (listen, numbered (2));
    EXPECT_TRUE (arrives (shared, numbered (2), &source));
    EXPECT_EQ (source, firstSource);
    EXPECT_TRUE (arrives (moved, numbered (2)));
    EXPECT_TRUE (staysQuiet (shared));

    // Alike again, taking the second wire away leaves the first.
    bay->setSendPortNumber (secondSend, shared.port());
    ASSERT_TRUE (bay->removeWire (secondWire));
    EXPECT_NE (bay->getWire (firstWire), nullptr);
    send (listen, numbered (3));
    EXPECT_TRUE (arrives (shared, numbered (3), &source));
    EXPECT_EQ (source, firstSource);
    EXPECT_TRUE (staysQuiet (shared));
    EXPECT_TRUE (staysQuiet (moved, 0));
}

TEST_F (PatchBayTest, AHostNameIsLookedUpOffTheOwningThreadAndItsWireForwardsOnceItResolves)
{
    auto lookUps = std::make_shared<HeldLookup>();
    const OnExit releaseLookUps ([lookUps] { lookUps->release(); });
    bay = std::make_unique<PatchBay> (std::make_shared<HostResolver> (lookUps->lookup()));
    const auto listen = listenOnAnyPort();
    UdpPeer named, other;
    // The named wire comes first: one that cannot send must not hold up those after it.
    const auto namedSend = sendPortTo (named, "named");
    const auto namedWire = bay->addWire (listen, namedSend);
    const auto otherWire = wireTo (listen, other);

    // Returns while the look-up is held.
    bay->setSendAddress (namedSend, "held.example");
    ASSERT_TRUE (lookUps->waitForLookUps (1, deadline));
    EXPECT_EQ (bay->getSendPort (namedSend)->address, "held.example");
    EXPECT_FALSE (bay->isResolved (namedSend));

    constexpr int count = 5;
    for (int i = 0; i < count; ++i)
    {
        send (listen, numbered (i));
        ASSERT_TRUE (arrives (other, numbered (i)));
    }
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (namedWire).failed == count; }))
        << bay->getWireTraffic (namedWire).failed;
    EXPECT_EQ (bay->getWireTraffic (namedWire).sent, 0u);
    EXPECT_EQ (bay->getWireTraffic (otherWire).failed, 0u);
    EXPECT_TRUE (staysQuiet (named, 0));

    lookUps->release();
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->isResolved (namedSend); }));
    send (listen, numbered (count));
    EXPECT_TRUE (arrives (named, numbered (count)));
    EXPECT_TRUE (arrives (other, numbered (count)));
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (namedWire).sent == 1; }));
    EXPECT_EQ (bay->getWireTraffic (namedWire).failed, static_cast<std::uint64_t> (count));
}

TEST_F (PatchBayTest, LocalhostResolvesThroughTheSystemAndForwards)
{
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    const auto sendPort = bay->addSendPort ("out", "", destination.port());
    bay->addWire (listen, sendPort);
    EXPECT_FALSE (bay->isResolved (sendPort));

    bay->setSendAddress (sendPort, "localhost");
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->isResolved (sendPort); }));
    send (listen, numbered (1));
    EXPECT_TRUE (arrives (destination, numbered (1)));
}

namespace
{
    /** A real DNS look-up (glibc's stub resolver) whose only name server is 127.0.0.1:port, with
        a 30-second wait for each answer. */
    HostResolver::Lookup lookupThrough (std::uint16_t nameServerPort)
    {
        return [nameServerPort] (const std::string& name, std::uint32_t& address)
        {
            struct __res_state state {};
            if (res_ninit (&state) != 0)
                return false;
            state.nscount = 1;
            state.nsaddr_list[0].sin_family = AF_INET;
            state.nsaddr_list[0].sin_port = htons (nameServerPort);
            state.nsaddr_list[0].sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            state.retrans = 30;
            state.retry = 1;
            unsigned char reply[512];
            const int length = res_nquery (&state, name.c_str(), ns_c_in, ns_t_a, reply, sizeof (reply));
            res_nclose (&state);

            ns_msg message;
            if (length < 0 || ns_initparse (reply, length, &message) != 0)
                return false;
            for (int i = 0; i < ns_msg_count (message, ns_s_an); ++i)
            {
                ns_rr record;
                if (ns_parserr (&message, ns_s_an, i, &record) == 0 && ns_rr_type (record) == ns_t_a
                    && ns_rr_rdlen (record) == 4)
                {
                    std::memcpy (&address, ns_rr_rdata (record), 4);
                    return true;
                }
            }
            return false;
        };
    }
}

TEST_F (PatchBayTest, ANameServerThatNeverAnswersHoldsUpNeitherForwardingNorEditsNorTheBaysEnd)
{
    // The name server: a socket that takes the queries and never answers them.
    UdpPeer nameServer;
    auto resolver = std::make_shared<HostResolver> (lookupThrough (nameServer.port()));
    bay = std::make_unique<PatchBay> (resolver);
    const auto listen = listenOnAnyPort();
    const auto listenPort = portOf (listen);
    UdpPeer wired, named, edited;
    wireTo (listen, wired);
    const auto namedSend = bay->addSendPort ("named", "slow.example", named.port());
    const auto namedWire = bay->addWire (listen, namedSend);
    ASSERT_TRUE (nameServer.receive (deadline.remainingMs()).has_value()) << "the look-up never reached the name server";

    // The look-up hangs; the port's other wire keeps getting everything.
    constexpr int count = 20;
    for (int i = 0; i < count; ++i)
    {
        send (listen, numbered (i));
        ASSERT_TRUE (arrives (wired, numbered (i)));
    }
    EXPECT_TRUE (staysQuiet (named, 0)) << "an unresolved name gets nothing";
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (namedWire).failed == count; }));

    // Edits of the hanging send port wait for no name server; a dotted address takes effect at
    // once.
    const auto editStart = std::chrono::steady_clock::now();
    bay->setSendPortNumber (namedSend, edited.port());
    bay->setSendAddress (namedSend, "also-slow.example");
    const auto editTime = std::chrono::steady_clock::now() - editStart;
    EXPECT_LT (editTime, std::chrono::seconds (1));
    bay->setSendAddress (namedSend, "127.0.0.1");
    send (listen, numbered (100));
    EXPECT_TRUE (arrives (wired, numbered (100)));
    EXPECT_TRUE (arrives (edited, numbered (100)));
    EXPECT_GE (resolver->getNumLookupsRunning(), 1) << "the name server is still being waited for";

    // The bay's end waits for nobody's name server, and its ports are closed after it.
    const auto stopStart = std::chrono::steady_clock::now();
    bay.reset();
    const auto stopTime = std::chrono::steady_clock::now() - stopStart;
    EXPECT_LT (stopTime, std::chrono::seconds (1));
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (101)));
    EXPECT_TRUE (staysQuiet (wired));
}

TEST_F (PatchBayTest, AListenPortNumberIsTakenOnceButEachPortZeroGetsOneOfItsOwn)
{
    const auto first = bay->addListenPort ("first", 0);
    const auto second = bay->addListenPort ("second", 0);
    ASSERT_NE (first, PatchBay::noId);
    ASSERT_NE (second, PatchBay::noId);
    ASSERT_NE (first, second);
    EXPECT_TRUE (bay->getListenPort (first)->listening);
    EXPECT_TRUE (bay->getListenPort (second)->listening);
    EXPECT_NE (portOf (first), 0);
    EXPECT_NE (portOf (second), 0);
    EXPECT_NE (portOf (first), portOf (second));
    UdpPeer firstOut, secondOut;
    wireTo (first, firstOut);
    wireTo (second, secondOut);
    send (first, numbered (1));
    send (second, numbered (2));
    EXPECT_TRUE (arrives (firstOut, numbered (1)));
    EXPECT_TRUE (arrives (secondOut, numbered (2)));

    const auto port = pickFreeUdpPort();
    const auto fixed = bay->addListenPort ("fixed", port);
    ASSERT_NE (fixed, PatchBay::noId);
    EXPECT_EQ (bay->addListenPort ("again", port), PatchBay::noId);
    EXPECT_EQ (bay->getListenPortIds(), (std::vector<Id> { first, second, fixed }));
    EXPECT_EQ (bay->findListenPort (port), fixed);

    // Once that port is gone, its number can be had again.
    ASSERT_TRUE (bay->removeListenPort (fixed));
    const auto again = bay->addListenPort ("again", port);
    ASSERT_NE (again, PatchBay::noId);
    EXPECT_TRUE (bay->getListenPort (again)->listening) << bay->describeListenError (again);
}

TEST_F (PatchBayTest, RemovingAPortTakesItsWiresAlongAndUnknownIdsAreRefused)
{
    const auto listen = listenOnAnyPort();
    UdpPeer kept, dropped;
    const auto keptWire = wireTo (listen, kept);
    const auto keptSend = bay->getWire (keptWire)->send;
    const auto droppedSend = sendPortTo (dropped, "dropped");
    const auto droppedWire = bay->addWire (listen, droppedSend);

    ASSERT_TRUE (bay->removeSendPort (droppedSend));
    EXPECT_EQ (bay->getSendPort (droppedSend), nullptr);
    EXPECT_EQ (bay->getWire (droppedWire), nullptr);
    EXPECT_EQ (bay->getListenPort (listen)->wires, std::vector<Id> { keptWire });
    send (listen, numbered (1));
    EXPECT_TRUE (arrives (kept, numbered (1)));
    EXPECT_TRUE (staysQuiet (dropped));

    const auto port = portOf (listen);
    ASSERT_TRUE (bay->removeListenPort (listen));
    EXPECT_EQ (bay->getWire (keptWire), nullptr);
    EXPECT_TRUE (bay->getSendPort (keptSend)->wires.empty());
    EXPECT_TRUE (bay->getListenPortIds().empty());
    HeldPort released (port);
    EXPECT_EQ (released.port(), port) << "the removed port is still bound";

    EXPECT_FALSE (bay->removeListenPort (listen));
    EXPECT_FALSE (bay->removeSendPort (droppedSend));
    EXPECT_FALSE (bay->removeWire (keptWire));
    EXPECT_FALSE (bay->setListenPortNumber (listen, 0));
    EXPECT_EQ (bay->addWire (listen, keptSend), PatchBay::noId);
    const auto other = listenOnAnyPort();
    EXPECT_EQ (bay->addWire (other, droppedSend), PatchBay::noId);
    EXPECT_EQ (bay->addWire (PatchBay::noId, keptSend), PatchBay::noId);
    EXPECT_TRUE (bay->getListenPort (other)->wires.empty());
}

TEST_F (PatchBayTest, LightTrafficAFloodAndLightTrafficAgainArriveWholeAndInOrder)
{
    // The thread takes single datagrams while they come one at a time and bursts once they queue
    // up; across both changes nothing may be lost, repeated or reordered.
    const auto listen = listenOnAnyPort();
    UdpPeer destination;
    wireTo (listen, destination);
    int sequence = 0;
    const auto oneAtATime = [&] (int count)
    {
        for (int i = 0; i < count; ++i, ++sequence)
        {
            send (listen, numbered (sequence));
            ASSERT_TRUE (arrives (destination, numbered (sequence)));
        }
    };
    oneAtATime (20);
    const int floodFrom = sequence;
    for (int i = 0; i < 100; ++i)
        send (listen, numbered (sequence++));
    for (int expected = floodFrom; expected < sequence; ++expected)
        ASSERT_TRUE (arrives (destination, numbered (expected)));
    oneAtATime (20);
    EXPECT_TRUE (staysQuiet (destination));
}

TEST_F (PatchBayTest, DestroyingTheBayDuringAFloodReturnsWithinASecondAndNothingIsSentAfterwards)
{
    UdpPeer destination;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 3; ++i)
    {
        const auto listen = listenOnAnyPort();
        wireTo (listen, destination);
        ports.push_back (portOf (listen));
    }

    std::atomic<bool> flooding { true };
    std::thread flood ([&]
    {
        UdpPeer peer;
        for (int sequence = 0; flooding.load(); ++sequence)
            for (const auto port : ports)
                peer.sendTo (port, numbered (sequence));
    });
    const OnExit stopFlood ([&] { flooding = false; flood.join(); });
    ASSERT_TRUE (destination.receive (deadline.remainingMs()).has_value()) << "forwarding never started";

    const auto start = std::chrono::steady_clock::now();
    bay.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT (took, std::chrono::seconds (1));

    // What was sent before the end is queued by now; nothing may follow it.
    destination.drain (0);
    EXPECT_TRUE (staysQuiet (destination, 300));
}

TEST_F (PatchBayTest, RenamingRenumberingAndRewiringDuringAFloodKeepTheWiredDestinationsReceiving)
{
    // Listen port a forwards to kept all along while its name changes and another wire of it is
    // added, edited and removed; listen port b moves between two numbers. A sender floods both.
    const auto a = listenOnAnyPort ("a");
    const auto b = listenOnAnyPort ("b");
    UdpPeer kept, other1, other2, bOut;
    wireTo (a, kept);
    wireTo (b, bOut);
    const auto otherSend = sendPortTo (other1, "other");
    const auto portA = portOf (a);
    const std::uint16_t bPorts[2] = { portOf (b), moveToAFreePort (b) };
    ASSERT_NE (bPorts[1], 0);

    constexpr int total = 3000;
    constexpr int window = 64;  // in flight at most, so no queue can overflow
    std::atomic<int> received { 0 };
    std::atomic<bool> failed { false };
    std::atomic<bool> done { false };

    std::thread receiver ([&]
    {
        int expected = 0;
        while (expected < total)
        {
            const auto got = kept.receive (deadline.remainingMs());
            if (! got)
                break;
            const int sequence = sequenceOf (got->bytes);
            if (sequence != expected || got->bytes != numbered (sequence))
            {
                failed = true;
                break;
            }
            received = ++expected;
        }
        done = true;
    });
    std::thread flood ([&]
    {
        UdpPeer peer;
        for (int sequence = 0; sequence < total && ! done.load(); ++sequence)
        {
            while (sequence - received.load() >= window && ! done.load())
                std::this_thread::yield();
            peer.sendTo (portA, numbered (sequence));
            // Whichever number b has now takes it.
            peer.sendTo (bPorts[0], numbered (100000 + sequence));
            peer.sendTo (bPorts[1], numbered (200000 + sequence));
        }
    });
    const auto stop = [&]
    {
        done = true;
        if (flood.joinable())
            flood.join();
        if (receiver.joinable())
            receiver.join();
    };
    const OnExit stopOnExit (stop);

    // Meanwhile the owning thread edits.
    int round = 0;
    int failedMoves = 0;
    while (! done.load())
    {
        const auto extra = bay->addWire (a, otherSend);
        bay->setSendPortNumber (otherSend, round % 2 == 0 ? other2.port() : other1.port());
        bay->setSendAddress (otherSend, round % 2 == 0 ? "localhost" : "127.0.0.1");
        bay->removeWire (extra);
        bay->renameListenPort (a, "a " + juce::String (round));
        if (! bay->setListenPortNumber (b, bPorts[round % 2]))
            ++failedMoves;
        ++round;
    }
    stop();

    EXPECT_FALSE (failed.load());
    EXPECT_EQ (received.load(), total);
    EXPECT_GT (round, 1);
    EXPECT_EQ (failedMoves, 0);
    EXPECT_EQ (bay->getListenPort (a)->wires.size(), 1u);
    EXPECT_EQ (bay->getListenPort (a)->boundPort, portA);
    EXPECT_GT (bOut.drain (0), 0) << "b forwarded nothing during the flood";
    send (b, numbered (7));
    EXPECT_TRUE (arrives (bOut, numbered (7)));
}

// Forwarding with real UDP on 127.0.0.1: independent peers send to a forwarding thread's listen
// port and receive what it forwards.
#include "forwarding/OSCThread.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>
#include <thread>

namespace
{
    // A datagram that carries its sequence number, with zero bytes and every byte value in it.
    std::string numbered (int sequence, size_t size = 176)
    {
        std::string bytes (size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char> ((i * 7 + static_cast<size_t> (sequence)) & 0xff);
        std::memcpy (bytes.data(), &sequence, std::min<size_t> (size, 4));
        return bytes;
    }

    int sequenceOf (const std::string& bytes)
    {
        int sequence = -1;
        if (bytes.size() >= 4)
            std::memcpy (&sequence, bytes.data(), 4);
        return sequence;
    }

    constexpr int arrivalMs = 2000;  // generous: the ThreadSanitizer build is slow
    constexpr int quietMs = 200;
}

TEST (OSCThread, DatagramsQueuedBeforeWiringArriveInOrderOnceWired)
{
    OSCThread thread (0);
    const auto listenPort = thread.getBoundListenPort();
    ASSERT_NE (listenPort, 0);
    UdpPeer sender, destination;

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (sender.sendTo (listenPort, numbered (i)));
    juce::Thread::sleep (100);  // unwired: they wait in the listen socket's queue

    thread.addSendDestination ("127.0.0.1", destination.port());
    for (int i = 0; i < 3; ++i)
    {
        const auto got = destination.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << "datagram " << i;
        EXPECT_EQ (got->bytes, numbered (i));
    }
    EXPECT_FALSE (destination.receive (quietMs).has_value());
}

TEST (OSCThread, DatagramsArrivingAfterTheLastDestinationWentWaitForTheNextOne)
{
    OSCThread thread (0);
    UdpPeer sender, first, second;
    thread.addSendDestination ("127.0.0.1", first.port());
    ASSERT_TRUE (sender.sendTo (thread.getBoundListenPort(), numbered (0)));
    ASSERT_TRUE (first.receive (arrivalMs).has_value());

    thread.removeSendDestination ("127.0.0.1", first.port());
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE (sender.sendTo (thread.getBoundListenPort(), numbered (i)));
    juce::Thread::sleep (100);

    thread.addSendDestination ("127.0.0.1", second.port());
    for (int i = 1; i <= 2; ++i)
    {
        const auto got = second.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << "datagram " << i;
        EXPECT_EQ (got->bytes, numbered (i));
    }
    EXPECT_FALSE (first.receive (quietMs).has_value());
}

TEST (OSCThread, TwoDestinationsGetIdenticalBytesOfEverySize)
{
    OSCThread thread (0);
    UdpPeer sender, first, second;
    thread.addSendDestination ("127.0.0.1", first.port());
    thread.addSendDestination ("127.0.0.1", second.port());

    // Whole datagrams of every size UDP carries, the empty one included: the game's socket cuts
    // at 16383 bytes, the relay must not.
    const size_t sizes[] = { 0, 1, 176, 16383, 16384, 65507 };
    int sequence = 0;
    for (const auto size : sizes)
    {
        const auto sent = numbered (sequence++, size);
        ASSERT_TRUE (sender.sendTo (thread.getBoundListenPort(), sent));
        for (const auto* peer : { &first, &second })
        {
            const auto got = peer->receive (arrivalMs);
            ASSERT_TRUE (got.has_value()) << "size " << size;
            EXPECT_EQ (got->bytes.size(), size);
            EXPECT_EQ (got->bytes, sent);
        }
    }
}

TEST (OSCThread, ListenQueueHoldsABurstWhileNobodyIsWired)
{
    // The system's default queue (208 kB) holds 256 of these; the larger queue the thread asks for
    // is granted at least twice that even where the system caps it at its default.
    constexpr int burst = 400;
    OSCThread thread (0);
    UdpPeer sender, destination;
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE (sender.sendTo (thread.getBoundListenPort(), numbered (i, 64)));

    thread.addSendDestination ("127.0.0.1", destination.port());
    for (int i = 0; i < burst; ++i)
    {
        const auto got = destination.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << "datagram " << i << " of " << burst;
        ASSERT_EQ (got->bytes, numbered (i, 64));
    }
}

TEST (OSCThread, DestinationWiredTwiceGetsTwoCopiesInConnectionOrderAndOneAfterARemoval)
{
    OSCThread thread (0);
    const auto listenPort = thread.getBoundListenPort();
    UdpPeer sender, destination;

    // Each destination sends from a socket of its own: its source port tells the copies apart.
    thread.addSendDestination ("127.0.0.1", destination.port());
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (0)));
    const auto firstCopy = destination.receive (arrivalMs);
    ASSERT_TRUE (firstCopy.has_value());
    const auto firstSource = firstCopy->sourcePort;

    thread.addSendDestination ("127.0.0.1", destination.port());
    EXPECT_EQ (thread.getNumDestinations(), 2);
    std::uint16_t secondSource = 0;
    for (int i = 1; i <= 5; ++i)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, numbered (i)));
        const auto a = destination.receive (arrivalMs);
        const auto b = destination.receive (arrivalMs);
        ASSERT_TRUE (a.has_value() && b.has_value());
        EXPECT_EQ (a->bytes, numbered (i));
        EXPECT_EQ (b->bytes, numbered (i));
        EXPECT_EQ (a->sourcePort, firstSource) << "the first-wired destination sends first";
        EXPECT_NE (b->sourcePort, firstSource);
        secondSource = b->sourcePort;
    }

    // Removal by address and port takes out the first match only.
    thread.removeSendDestination ("127.0.0.1", destination.port());
    EXPECT_EQ (thread.getNumDestinations(), 1);
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (6)));
    const auto only = destination.receive (arrivalMs);
    ASSERT_TRUE (only.has_value());
    EXPECT_EQ (only->bytes, numbered (6));
    EXPECT_EQ (only->sourcePort, secondSource);
    EXPECT_FALSE (destination.receive (quietMs).has_value());
}

TEST (OSCThread, RemovingAnUnknownDestinationChangesNothing)
{
    OSCThread thread (0);
    UdpPeer sender, destination;
    thread.addSendDestination ("127.0.0.1", destination.port());

    thread.removeSendDestination ("localhost", destination.port());      // same host, other text
    thread.removeSendDestination ("127.0.0.1", static_cast<std::uint16_t> (destination.port() + 1));
    EXPECT_EQ (thread.getNumDestinations(), 1);

    ASSERT_TRUE (sender.sendTo (thread.getBoundListenPort(), numbered (1)));
    EXPECT_TRUE (destination.receive (arrivalMs).has_value());
}

TEST (OSCThread, BrokenDestinationsDoNotStopTheOthers)
{
    OSCThread thread (0);
    UdpPeer sender, destination;
    // One that does not resolve (a name no resolver accepts, so no name server is asked and
    // the test does not hang on one), one with port 0, one good one last.
    thread.addSendDestination ("bad host name", destination.port());
    thread.addSendDestination ("127.0.0.1", 0);
    thread.addSendDestination ("127.0.0.1", destination.port());

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (sender.sendTo (thread.getBoundListenPort(), numbered (i)));
    for (int i = 0; i < 3; ++i)
    {
        const auto got = destination.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << "datagram " << i;
        EXPECT_EQ (got->bytes, numbered (i));
    }
}

TEST (OSCThread, EditedDestinationPortAndAddressTakeEffect)
{
    OSCThread thread (0);
    UdpPeer sender, before, after;
    const auto listenPort = thread.getBoundListenPort();
    // Wired to `before` with an address that does not resolve: nothing arrives.
    thread.addSendDestination ("bad host name", before.port());
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (1)));
    EXPECT_FALSE (before.receive (quietMs).has_value());

    // The edited address reaches `before`.
    thread.setSendAddres (0, "127.0.0.1");
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (2)));
    const auto first = before.receive (arrivalMs);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->bytes, numbered (2));

    // The edited port moves the destination from `before` to `after`.
    thread.setSendPort (0, after.port());
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (3)));
    const auto second = after.receive (arrivalMs);
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->bytes, numbered (3));
    EXPECT_FALSE (before.receive (quietMs).has_value());
}

TEST (OSCThread, RebindDropsWhatWasQueuedAndForwardsFromTheNewPort)
{
    OSCThread thread (0);
    const auto oldPort = thread.getBoundListenPort();
    UdpPeer sender, destination;

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (sender.sendTo (oldPort, numbered (i)));
    juce::Thread::sleep (50);

    // The port picked may be taken by another process before the thread binds it: pick again.
    std::uint16_t newPort = 0;
    for (int attempt = 0; attempt < 5 && (newPort == 0 || thread.getBoundListenPort() != newPort); ++attempt)
    {
        newPort = pickFreeUdpPort();
        thread.setListenPort (newPort);
    }
    EXPECT_EQ (thread.getBoundListenPort(), newPort);
    thread.addSendDestination ("127.0.0.1", destination.port());
    EXPECT_FALSE (destination.receive (quietMs).has_value()) << "queued datagrams must be dropped";

    ASSERT_TRUE (sender.sendTo (oldPort, numbered (10)));
    ASSERT_TRUE (sender.sendTo (newPort, numbered (11)));
    const auto got = destination.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, numbered (11));
    EXPECT_FALSE (destination.receive (quietMs).has_value());
}

TEST (OSCThread, StopsDuringAFloodAndSendsNothingAfterwards)
{
    UdpPeer destination;
    std::vector<std::unique_ptr<OSCThread>> threads;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 3; ++i)
    {
        threads.push_back (std::make_unique<OSCThread> (0));
        threads.back()->addSendDestination ("127.0.0.1", destination.port());
        ports.push_back (threads.back()->getBoundListenPort());
    }

    std::atomic<bool> flooding { true };
    std::thread flood ([&]
    {
        UdpPeer sender;
        for (int sequence = 0; flooding.load(); ++sequence)
            for (const auto port : ports)
                sender.sendTo (port, numbered (sequence));
    });

    while (destination.drain (0) == 0)  // forwarding is under way
        juce::Thread::sleep (1);

    for (auto& thread : threads)
        thread->requestStop();
    // A stop ends the thread; the limit is only there so that a thread that never stops fails
    // the test instead of hanging it, and holds for a slow sanitizer build on a busy machine.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    for (auto& thread : threads)
        EXPECT_TRUE (thread->waitForThreadToExit (std::max (0, static_cast<int> (deadline - juce::Time::getMillisecondCounter()))));

    // Whatever was sent before the stop is in the queue; nothing may follow it.
    destination.drain (quietMs);
    EXPECT_FALSE (destination.receive (300).has_value());
    threads.clear();
    EXPECT_FALSE (destination.receive (quietMs).has_value());

    flooding = false;
    flood.join();
}

TEST (OSCThread, WiringUnwiringAndRebindingDuringAFloodLoseNothingForTheWiredDestination)
{
    // Listen port A forwards to `kept` all along; around it, another destination is wired,
    // edited and unwired, and a second listen port is rebound again and again.
    OSCThread a (0);
    OSCThread b (0);
    UdpPeer kept, other1, other2;
    a.addSendDestination ("127.0.0.1", kept.port());
    b.addSendDestination ("127.0.0.1", kept.port() /* anything arriving via b is told apart below */);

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
            const auto got = kept.receive (5000);
            if (! got)
                break;
            const int sequence = sequenceOf (got->bytes);
            if (sequence >= 100000)  // traffic of listen port b
                continue;
            if (sequence != expected || got->bytes != numbered (sequence))
            {
                failed = true;
                break;
            }
            received = ++expected;
        }
        done = true;
    });

    const auto portA = a.getBoundListenPort();
    const auto portB = b.getBoundListenPort();
    std::thread sender ([&]
    {
        UdpPeer peer;
        for (int sequence = 0; sequence < total && ! done.load(); ++sequence)
        {
            while (sequence - received.load() >= window && ! done.load())
                std::this_thread::yield();
            peer.sendTo (portA, numbered (sequence));
            peer.sendTo (portB, numbered (100000 + sequence));
        }
    });

    // The message thread's part: bookkeeping while the flood runs.
    int round = 0;
    while (! done.load())
    {
        a.addSendDestination ("127.0.0.1", other1.port());
        a.setSendPort (1, other2.port());
        a.setSendAddres (1, "localhost");
        a.removeSendDestination ("localhost", other2.port());
        b.setListenPort (portB);
        ++round;
    }
    sender.join();
    receiver.join();

    EXPECT_FALSE (failed.load());
    EXPECT_EQ (received.load(), total);
    EXPECT_GT (round, 0);
    EXPECT_EQ (a.getNumDestinations(), 1);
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

TEST (OSCThread, ANameServerThatNeverAnswersStallsNeitherForwardingNorBookkeepingNorTheStop)
{
    // The name server: a socket that takes the queries and never answers them.
    UdpPeer nameServer;
    auto resolver = std::make_shared<HostResolver> (lookupThrough (nameServer.port()));
    auto thread = std::make_unique<OSCThread> (0, resolver);
    const auto listenPort = thread->getBoundListenPort();
    UdpPeer sender, wired, named, edited;

    thread->addSendDestination ("127.0.0.1", wired.port());
    thread->addSendDestination ("slow.example", named.port());
    ASSERT_TRUE (nameServer.receive (arrivalMs).has_value()) << "the look-up never reached the name server";

    // The look-up hangs; the other destination of the port keeps getting everything.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, numbered (i)));
        const auto got = wired.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << "datagram " << i;
        EXPECT_EQ (got->bytes, numbered (i));
    }
    EXPECT_FALSE (named.receive (0).has_value()) << "an unresolved name gets nothing";

    // Bookkeeping on the hanging destination, then an edit to a dotted address, which needs no
    // look-up and takes effect at once.
    const auto bookkeepingStart = juce::Time::getMillisecondCounterHiRes();
    thread->setSendPort (1, edited.port());
    thread->setSendAddres (1, "also-slow.example");
    const auto bookkeepingMs = juce::Time::getMillisecondCounterHiRes() - bookkeepingStart;
    thread->setSendAddres (1, "127.0.0.1");
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (100)));
    for (const auto* peer : { &wired, &edited })
    {
        const auto got = peer->receive (arrivalMs);
        ASSERT_TRUE (got.has_value());
        EXPECT_EQ (got->bytes, numbered (100));
    }
    EXPECT_GE (resolver->getNumLookupsRunning(), 1) << "the name server is still being waited for";

    // The stop waits for nobody's name server, and nothing is killed.
    const auto stopStart = juce::Time::getMillisecondCounterHiRes();
    thread.reset();
    const auto stopMs = juce::Time::getMillisecondCounterHiRes() - stopStart;
    ASSERT_TRUE (sender.sendTo (listenPort, numbered (101)));
    EXPECT_FALSE (wired.receive (quietMs).has_value());
    RecordProperty ("bookkeepingMs", juce::String (bookkeepingMs, 3).toStdString());
    RecordProperty ("stopMs", juce::String (stopMs, 3).toStdString());
}

TEST (OSCThread, LightTrafficAFloodAndLightTrafficAgainArriveWholeAndInOrder)
{
    // The thread takes single datagrams while they come one at a time and bursts once they queue
    // up; across both changes nothing may be lost, repeated or reordered.
    OSCThread thread (0);
    UdpPeer sender, destination;
    thread.addSendDestination ("127.0.0.1", destination.port());
    const auto listenPort = thread.getBoundListenPort();
    int sequence = 0;
    const auto oneAtATime = [&] (int count)
    {
        for (int i = 0; i < count; ++i, ++sequence)
        {
            ASSERT_TRUE (sender.sendTo (listenPort, numbered (sequence)));
            const auto got = destination.receive (arrivalMs);
            ASSERT_TRUE (got.has_value()) << "datagram " << sequence;
            EXPECT_EQ (got->bytes, numbered (sequence));
        }
    };
    oneAtATime (20);
    const int floodFrom = sequence;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (sender.sendTo (listenPort, numbered (sequence++)));
    for (int expected = floodFrom; expected < sequence; ++expected)
    {
        const auto got = destination.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << "datagram " << expected;
        EXPECT_EQ (sequenceOf (got->bytes), expected);
        EXPECT_EQ (got->bytes, numbered (expected));
    }
    oneAtATime (20);
    EXPECT_FALSE (destination.receive (quietMs).has_value());
}

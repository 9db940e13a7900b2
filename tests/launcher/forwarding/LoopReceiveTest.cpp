// The forwarding thread reading datagram sockets itself, where the kernel gives it an io_uring:
// each datagram reaches its receiver whole, with its sender and arrival time, its bytes still
// there when the receiver flushes; a queue far longer than the loop's buffers arrives whole and
// in order, on one socket and on several at once; a receiver stopped lets go of its socket at
// once, so its port can be bound again; and unless VARDEN_IO_URING=1 asks for the ring, the loop
// waits in epoll alone.
#include "BayFixture.h"

#include "forwarding/engine/EventLoop.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace bay_test;

namespace
{
    /** Whether this kernel, in this process, gives an io_uring at all. */
    bool kernelGivesRings()
    {
        io_uring_params params {};
        const long handle = syscall (__NR_io_uring_setup, 4, &params);
        if (handle < 0)
            return false;
        close (static_cast<int> (handle));
        return true;
    }

    /** VARDEN_IO_URING set as given for as long as it lives, then as it was. */
    class RingSetting
    {
    public:
        explicit RingSetting (const char* value)
        {
            if (const char* before = std::getenv ("VARDEN_IO_URING"))
                previous = before;
            if (value != nullptr)
                setenv ("VARDEN_IO_URING", value, 1);
            else
                unsetenv ("VARDEN_IO_URING");
        }

        ~RingSetting()
        {
            if (previous.has_value())
                setenv ("VARDEN_IO_URING", previous->c_str(), 1);
            else
                unsetenv ("VARDEN_IO_URING");
        }

    private:
        std::optional<std::string> previous;
    };

    /** What one datagram came to, as its receiver saw it when it flushed. */
    struct Arrival
    {
        std::string bytes;
        bool truncated = false;
        int family = 0;
        std::uint16_t senderPort = 0;
        bool mappedIPv4 = false;
        std::int64_t receivedMicroseconds = 0;
    };

    /** Notes what it takes and copies it out only when it flushes, so that bytes the loop had
        given back too early show. Takes room datagrams at most between flushes. */
    class RecordingReceiver : public EventLoop::Receiver
    {
    public:
        explicit RecordingReceiver (int room_ = 32) : room (room_) { pending.reserve (static_cast<size_t> (room)); }

        bool take (const EventLoop::Datagram& datagram) override
        {
            pending.push_back (datagram);
            return static_cast<int> (pending.size()) < room;
        }

        void flush() override
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (static_cast<int> (pending.size()) > largestFlush)
                largestFlush = static_cast<int> (pending.size());
            for (const auto& datagram : pending)
            {
                Arrival arrival;
                arrival.bytes.assign (datagram.data, static_cast<size_t> (datagram.length));
                arrival.truncated = datagram.truncated;
                arrival.family = datagram.sender->sa_family;
                arrival.receivedMicroseconds = datagram.receivedMicroseconds;
                if (datagram.sender->sa_family == AF_INET6)
                {
                    const auto& sender = *reinterpret_cast<const sockaddr_in6*> (datagram.sender);
                    arrival.senderPort = ntohs (sender.sin6_port);
                    arrival.mappedIPv4 = IN6_IS_ADDR_V4MAPPED (&sender.sin6_addr);
                }
                else
                {
                    arrival.senderPort = ntohs (reinterpret_cast<const sockaddr_in*> (datagram.sender)->sin_port);
                }
                arrivals.push_back (std::move (arrival));
            }
            pending.clear();
            arrived.notify_all();
        }

        void receiveFailed (int error) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            failure = error;
            arrived.notify_all();
        }

        /** Waits for count arrivals in all; false when they did not come in time. */
        bool waitForArrivals (size_t count, const Deadline& deadline)
        {
            std::unique_lock<std::mutex> guard (lock);
            return arrived.wait_for (guard, std::chrono::milliseconds (deadline.remainingMs()),
                                     [&] { return arrivals.size() >= count; });
        }

        std::vector<Arrival> taken()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return arrivals;
        }

        int getFailure()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return failure;
        }

        bool waitForFailure (const Deadline& deadline)
        {
            std::unique_lock<std::mutex> guard (lock);
            return arrived.wait_for (guard, std::chrono::milliseconds (deadline.remainingMs()), [&] { return failure != 0; });
        }

        int getLargestFlush()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return largestFlush;
        }

    private:
        const int room;
        std::vector<EventLoop::Datagram> pending;  // loop thread
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<Arrival> arrivals;
        int largestFlush = 0;
        int failure = 0;
    };

    /** A UDP socket bound on [::] for both IP versions, as a listen box binds, noting arrival
        times and with room to queue a flood. */
    class DualStackSocket
    {
    public:
        explicit DualStackSocket (std::uint16_t wanted = 0)
        {
            handle = socket (AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int off = 0;
            const int on = 1;
            const int queue = 4 << 20;
            setsockopt (handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof (off));
            setsockopt (handle, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof (on));
            setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &queue, sizeof (queue));
            sockaddr_in6 local {};
            local.sin6_family = AF_INET6;
            local.sin6_port = htons (wanted);
            local.sin6_addr = in6addr_any;
            bound = bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
            socklen_t size = sizeof (local);
            getsockname (handle, reinterpret_cast<sockaddr*> (&local), &size);
            boundPort = ntohs (local.sin6_port);
        }

        ~DualStackSocket() { close(); }

        void close()
        {
            if (handle >= 0)
                ::close (handle);
            handle = -1;
        }

        int handle = -1;
        bool bound = false;
        std::uint16_t boundPort = 0;
    };

    /** A socket of family that sends to port on loopback, from a port of its own. */
    class LoopbackSender
    {
    public:
        LoopbackSender (int family_, std::uint16_t port) : family (family_)
        {
            handle = socket (family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (family == AF_INET6)
            {
                sockaddr_in6 to {};
                to.sin6_family = AF_INET6;
                to.sin6_port = htons (port);
                to.sin6_addr = in6addr_loopback;
                connect (handle, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
                sockaddr_in6 local {};
                socklen_t size = sizeof (local);
                getsockname (handle, reinterpret_cast<sockaddr*> (&local), &size);
                ownPort = ntohs (local.sin6_port);
            }
            else
            {
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_port = htons (port);
                to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
                connect (handle, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
                sockaddr_in local {};
                socklen_t size = sizeof (local);
                getsockname (handle, reinterpret_cast<sockaddr*> (&local), &size);
                ownPort = ntohs (local.sin_port);
            }
        }

        ~LoopbackSender() { close (handle); }

        bool send (const std::string& bytes) const { return ::send (handle, bytes.data(), bytes.size(), 0) == static_cast<ssize_t> (bytes.size()); }

        int family;
        int handle = -1;
        std::uint16_t ownPort = 0;
    };

    std::int64_t wallClockMicroseconds()
    {
        timeval now {};
        gettimeofday (&now, nullptr);
        return static_cast<std::int64_t> (now.tv_sec) * 1000000 + now.tv_usec;
    }

    /** Skips a test of the loop's own reading where this machine's kernel gives no io_uring. */
#define SKIP_WITHOUT_RING(loop)                                                                        \
    if (! (loop).readsDatagrams())                                                                     \
        GTEST_SKIP() << "the loop waits in epoll here: " << (loop).getRingProblem()

    /** A loop asked to wait in an io_uring. */
    struct RingLoop
    {
        explicit RingLoop (const char* name) : loop (name) {}
        RingSetting asked { "1" };
        EventLoop loop;
    };
}

TEST (LoopReceiveTest, TheLoopReadsSocketsItselfOnlyWhenAskedToAndWhereTheKernelGivesARing)
{
    {
        RingSetting asked ("1");
        EventLoop loop ("ring");
        ASSERT_TRUE (loop.isRunning());
        EXPECT_EQ (loop.readsDatagrams(), kernelGivesRings()) << loop.getRingProblem();
        EXPECT_EQ (loop.getRingProblem().empty(), loop.readsDatagrams());
    }
    for (const char* notAsked : { static_cast<const char*> (nullptr), "0", "off" })
    {
        SCOPED_TRACE (notAsked != nullptr ? notAsked : "unset");
        RingSetting setting (notAsked);
        EventLoop loop ("epoll only");
        ASSERT_TRUE (loop.isRunning());
        EXPECT_FALSE (loop.readsDatagrams());
        EXPECT_EQ (loop.getRingProblem(), "io_uring not asked for (VARDEN_IO_URING=1)");
        DualStackSocket socket;
        RecordingReceiver receiver;
        bool taken = true;
        loop.run ([&] { taken = loop.receive (socket.handle, receiver); });
        EXPECT_FALSE (taken) << "a socket the loop cannot read is the caller's to watch";
    }
}

TEST (LoopReceiveTest, EachDatagramArrivesWholeWithItsSenderAndArrivalTime)
{
    RingLoop ring ("receive");
    auto& loop = ring.loop;
    SKIP_WITHOUT_RING (loop);
    DualStackSocket socket;
    ASSERT_TRUE (socket.bound);
    RecordingReceiver receiver;
    loop.run ([&] { ASSERT_TRUE (loop.receive (socket.handle, receiver)); });

    struct Case
    {
        int family;
        size_t size;
        size_t arrives;
        bool truncated;
    };
    // The longest an IPv4 datagram can be arrives whole; a longer one over IPv6 is cut to it.
    const Case cases[] = {
        { AF_INET, 0, 0, false },           { AF_INET, 1, 1, false },
        { AF_INET, 176, 176, false },       { AF_INET, 65507, 65507, false },
        { AF_INET6, 176, 176, false },      { AF_INET6, 65507, 65507, false },
        { AF_INET6, 65527, 65507, true },
    };
    const Deadline deadline;
    size_t expected = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.family == AF_INET ? "IPv4, " : "IPv6, ") + std::to_string (c.size) + " bytes");
        LoopbackSender sender (c.family, socket.boundPort);
        const auto before = wallClockMicroseconds();
        const auto bytes = numbered (static_cast<int> (expected), c.size);
        ASSERT_TRUE (sender.send (bytes));
        ASSERT_TRUE (receiver.waitForArrivals (++expected, deadline));
        const auto after = wallClockMicroseconds();
        const auto arrival = receiver.taken().back();
        EXPECT_EQ (arrival.bytes, bytes.substr (0, c.arrives));
        EXPECT_EQ (arrival.truncated, c.truncated);
        EXPECT_EQ (arrival.family, AF_INET6);
        EXPECT_EQ (arrival.mappedIPv4, c.family == AF_INET);
        EXPECT_EQ (arrival.senderPort, sender.ownPort);
        EXPECT_GE (arrival.receivedMicroseconds, before);
        EXPECT_LE (arrival.receivedMicroseconds, after);
    }
    loop.run ([&] { loop.stopReceiving (receiver); });
}

TEST (LoopReceiveTest, AQueueFarLongerThanTheLoopsBuffersArrivesWholeAndInOrder)
{
    // Queued before the loop reads the sockets, so that the buffers run out again and again.
    struct Case
    {
        int sockets;
        int each;
    };
    for (const auto& c : { Case { 1, 2000 }, Case { 8, 400 } })
    {
        SCOPED_TRACE (std::to_string (c.sockets) + " sockets");
        RingLoop ring ("queue");
        auto& loop = ring.loop;
        SKIP_WITHOUT_RING (loop);
        std::vector<std::unique_ptr<DualStackSocket>> sockets;
        std::vector<std::unique_ptr<RecordingReceiver>> receivers;
        for (int i = 0; i < c.sockets; ++i)
        {
            sockets.push_back (std::make_unique<DualStackSocket>());
            receivers.push_back (std::make_unique<RecordingReceiver>());
            LoopbackSender sender (AF_INET, sockets.back()->boundPort);
            for (int sequence = 0; sequence < c.each; ++sequence)
                ASSERT_TRUE (sender.send (numbered (sequence)));
        }
        loop.run ([&]
        {
            for (int i = 0; i < c.sockets; ++i)
                ASSERT_TRUE (loop.receive (sockets[static_cast<size_t> (i)]->handle, *receivers[static_cast<size_t> (i)]));
        });
        const Deadline deadline;
        for (auto& receiver : receivers)
        {
            ASSERT_TRUE (receiver->waitForArrivals (static_cast<size_t> (c.each), deadline)) << receiver->taken().size();
            const auto arrivals = receiver->taken();
            ASSERT_EQ (arrivals.size(), static_cast<size_t> (c.each));
            for (int sequence = 0; sequence < c.each; ++sequence)
                ASSERT_EQ (arrivals[static_cast<size_t> (sequence)].bytes, numbered (sequence)) << sequence;
            EXPECT_LE (receiver->getLargestFlush(), 32) << "a receiver with no room left is flushed at once";
        }
        loop.run ([&]
        {
            for (auto& receiver : receivers)
                loop.stopReceiving (*receiver);
        });
    }
}

TEST (LoopReceiveTest, AStoppedReceiverGetsNothingMoreAndItsPortCanBeBoundAgainAtOnce)
{
    RingLoop ring ("stop");
    auto& loop = ring.loop;
    SKIP_WITHOUT_RING (loop);
    auto socket = std::make_unique<DualStackSocket>();
    const auto port = socket->boundPort;
    RecordingReceiver receiver;
    loop.run ([&] { ASSERT_TRUE (loop.receive (socket->handle, receiver)); });
    LoopbackSender sender (AF_INET, port);
    ASSERT_TRUE (sender.send (numbered (1)));
    const Deadline deadline;
    ASSERT_TRUE (receiver.waitForArrivals (1, deadline));

    loop.run ([&] { loop.stopReceiving (receiver); });
    socket.reset();
    // Without SO_REUSEADDR: a socket the ring still held would keep the port.
    DualStackSocket again (port);
    ASSERT_TRUE (again.bound) << std::strerror (errno);
    ASSERT_TRUE (sender.send (numbered (2)));
    char buffer[512];
    pollfd readable { again.handle, POLLIN, 0 };
    ASSERT_EQ (poll (&readable, 1, deadline.remainingMs()), 1);
    ASSERT_EQ (recv (again.handle, buffer, sizeof (buffer), 0), 176) << "the new socket has it";
    EXPECT_EQ (receiver.taken().size(), 1u);
}

TEST (LoopReceiveTest, WhatTheLoopCannotReadIsHandedBackToItsReceiverWithTheReason)
{
    RingLoop ring ("fail");
    auto& loop = ring.loop;
    SKIP_WITHOUT_RING (loop);
    // A pipe is no socket: its receive fails at once, and is not tried again and again.
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    RecordingReceiver receiver;
    bool taken = false;
    loop.run ([&] { taken = loop.receive (ends[0], receiver); });
    EXPECT_TRUE (taken);
    const Deadline deadline;
    ASSERT_TRUE (receiver.waitForFailure (deadline));
    EXPECT_EQ (receiver.getFailure(), ENOTSOCK);
    // Let go of already: stopping it now does no harm.
    loop.run ([&] { loop.stopReceiving (receiver); });
    close (ends[0]);
    close (ends[1]);
}

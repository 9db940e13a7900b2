// Thinned wires on real UDP on 127.0.0.1: the values a route holds back go out from the forwarding
// thread's timers, timed by when the kernel stamped each datagram's arrival at the peer.
#include "BayFixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

using namespace bay_test;

namespace
{
    std::int64_t wallNanoseconds()
    {
        timespec now {};
        clock_gettime (CLOCK_REALTIME, &now);
        return static_cast<std::int64_t> (now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    /** An OSC message with one int32 argument. */
    std::string intMessage (const std::string& address, std::int32_t value)
    {
        std::string bytes (address);
        bytes.append (4 - address.size() % 4, '\0');
        bytes.append (",i\0\0", 4);
        const auto bigEndian = htonl (static_cast<std::uint32_t> (value));
        bytes.append (reinterpret_cast<const char*> (&bigEndian), 4);
        return bytes;
    }

    /** The int32 argument of a message intMessage made for address, or nothing. */
    std::optional<std::int32_t> intOf (const std::string& bytes, const std::string& address)
    {
        const auto expected = intMessage (address, 0);
        if (bytes.size() != expected.size() || bytes.compare (0, bytes.size() - 4, expected, 0, expected.size() - 4) != 0)
            return std::nullopt;
        std::uint32_t bigEndian = 0;
        std::memcpy (&bigEndian, bytes.data() + bytes.size() - 4, 4);
        return static_cast<std::int32_t> (ntohl (bigEndian));
    }

    /** A peer that records when the system took in each datagram (SO_TIMESTAMPNS, wall clock). */
    class StampingPeer
    {
    public:
        struct Arrival
        {
            std::string bytes;
            std::int64_t nanoseconds = 0;
        };

        StampingPeer()
        {
            handle = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            setsockopt (handle, SOL_SOCKET, SO_TIMESTAMPNS, &yes, sizeof (yes));
            sockaddr_in self {};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t size = sizeof (self);
            if (bind (handle, reinterpret_cast<const sockaddr*> (&self), size) == 0
                && getsockname (handle, reinterpret_cast<sockaddr*> (&self), &size) == 0)
                boundPort = ntohs (self.sin_port);
        }
        ~StampingPeer() { close (handle); }
        StampingPeer (const StampingPeer&) = delete;

        std::uint16_t port() const { return boundPort; }

        std::optional<Arrival> receive (int timeoutMs) const
        {
            pollfd ready { handle, POLLIN, 0 };
            if (poll (&ready, 1, timeoutMs) <= 0)
                return std::nullopt;
            std::vector<char> buffer (65536);
            iovec piece { buffer.data(), buffer.size() };
            alignas (cmsghdr) char control[CMSG_SPACE (sizeof (timespec))];
            msghdr message {};
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof (control);
            const auto length = recvmsg (handle, &message, MSG_DONTWAIT);
            if (length < 0)
                return std::nullopt;
            Arrival arrival { std::string (buffer.data(), static_cast<size_t> (length)), wallNanoseconds() };
            for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
            {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                {
                    timespec stamp {};
                    std::memcpy (&stamp, CMSG_DATA (c), sizeof (stamp));
                    arrival.nanoseconds = static_cast<std::int64_t> (stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                }
            }
            return arrival;
        }

    private:
        int handle = -1;
        std::uint16_t boundPort = 0;
    };

    WireFilter::Route thinning (const char* pattern, const char* rate)
    {
        ValueMaps::Map thin;
        thin.kind = ValueMaps::Map::Kind::thin;
        thin.pattern = pattern;
        thin.rate = rate;
        WireFilter::Route route;
        route.maps = { thin };
        return route;
    }

    constexpr const char* address = "/entity0/position/x";
}

class WireThinningTest : public BayTest
{
protected:
    std::uint64_t filteredOn (Id wire) const { return bay->getWireTraffic (wire).filtered; }

    /** Waits until the forwarding thread's timers have run past every value held interval ago or
        earlier: a wire of its own, thinning at interval, holds a value from now on and sends it. */
    void waitPastHeldValues (const char* rate)
    {
        const auto listen = listenOnAnyPort ("clock");
        UdpPeer clock;
        ASSERT_EQ (bay->setWireRoute (wireTo (listen, clock), thinning ("/a", rate)), "");
        send (listen, intMessage ("/a", 1));
        ASSERT_TRUE (arrives (clock, intMessage ("/a", 1)));
        send (listen, intMessage ("/a", 2));
        ASSERT_TRUE (arrives (clock, intMessage ("/a", 2))) << "the clock's held value never came";
    }
};

TEST_F (WireThinningTest, ASixtyHertzStreamThinnedToThirtyArrivesAtThirtyASecondEndingWithItsLastValue)
{
    const auto listen = listenOnAnyPort();
    StampingPeer peer;
    ASSERT_NE (peer.port(), 0);
    const auto wire = bay->addWire (listen, bay->addSendPort ("desk", "127.0.0.1", peer.port()));
    ASSERT_NE (wire, PatchBay::noId);
    ASSERT_EQ (bay->setWireRoute (wire, thinning ("/entity*/position/*", "30")), "");

    // Three seconds of a game's ticks, each value numbered, paced as the game paces them.
    constexpr int ticks = 180;
    const auto tick = std::chrono::nanoseconds (1000000000 / 60);
    std::vector<std::int64_t> sentAt (ticks);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < ticks; ++k)
    {
        std::this_thread::sleep_until (start + k * tick);
        sentAt[static_cast<size_t> (k)] = wallNanoseconds();
        send (listen, intMessage (address, k));
    }

    // Everything up to the last value, which ends what the wire sends.
    std::vector<std::pair<std::int32_t, std::int64_t>> arrived;
    while (arrived.empty() || arrived.back().first != ticks - 1)
    {
        const auto got = peer.receive (deadline.remainingMs());
        ASSERT_TRUE (got.has_value()) << "the last value never came; " << arrived.size() << " arrived";
        const auto value = intOf (got->bytes, address);
        ASSERT_TRUE (value.has_value()) << got->bytes.size() << " bytes, not a message of the stream";
        ASSERT_TRUE (arrived.empty() || *value > arrived.back().first) << *value << " after " << arrived.back().first;
        arrived.emplace_back (*value, got->nanoseconds);
    }
    EXPECT_EQ (arrived.front().first, 0) << "the first value goes at once";

    // The rate while the stream ran: what arrived from the first tick to the last, over that time.
    const auto first = sentAt.front(), last = sentAt.back();
    const auto during = std::count_if (arrived.begin(), arrived.end(), [&] (const auto& a) { return a.second <= last; });
    const double perSecond = static_cast<double> (during) / (static_cast<double> (last - first) * 1e-9);
    RecordProperty ("per_second", std::to_string (perSecond));
    EXPECT_NEAR (perSecond, 30.0, 1.0) << during << " in " << (last - first) * 1e-6 << " ms";

    // The last value was held back when it came; it goes one interval after the one before it at
    // most, with a margin for a machine that runs other work.
    const auto lateBy = arrived.back().second - sentAt.back();
    RecordProperty ("last_value_after_ms", std::to_string (static_cast<double> (lateBy) * 1e-6));
    EXPECT_LE (lateBy, 1000000000 / 30 + 100000000) << "the last value came " << lateBy * 1e-6 << " ms after it was sent";

    // What the timer sent is counted as sent, as what went at once is.
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (wire).sent == arrived.size(); }))
        << bay->getWireTraffic (wire).sent << " counted as sent, " << arrived.size() << " arrived";
    EXPECT_EQ (bay->getWireTraffic (wire).failed, 0u);
}

TEST_F (WireThinningTest, ValuesHeldWhenTheRouteChangesOrTheWireGoesAreDroppedWithTheirTimers)
{
    const auto listen = listenOnAnyPort();
    UdpPeer rerouted, removed;
    const auto reroutedWire = wireTo (listen, rerouted);
    const auto removedWire = wireTo (listen, removed);
    // Each would send the value it holds two seconds after the first.
    ASSERT_EQ (bay->setWireRoute (reroutedWire, thinning ("/a", "0.5")), "");
    ASSERT_EQ (bay->setWireRoute (removedWire, thinning ("/a", "0.5")), "");

    send (listen, intMessage ("/a", 1));
    EXPECT_TRUE (arrives (rerouted, intMessage ("/a", 1)));
    EXPECT_TRUE (arrives (removed, intMessage ("/a", 1)));
    send (listen, intMessage ("/a", 2));
    ASSERT_TRUE (deadline.waitFor ([&] { return filteredOn (reroutedWire) == 1 && filteredOn (removedWire) == 1; }))
        << "the second value was not held back";

    // While the values are held: a new route (thinning, so the wire keeps a timer) and a wire gone.
    ASSERT_EQ (bay->setWireRoute (reroutedWire, thinning ("/a", "4")), "");
    ASSERT_TRUE (bay->removeWire (removedWire));

    waitPastHeldValues ("0.5");
    EXPECT_FALSE (rerouted.receive (0).has_value()) << "the old route's held value went";
    EXPECT_FALSE (removed.receive (0).has_value()) << "the removed wire sent";

    // The new route thins afresh: its first value goes at once, the next when its interval is over.
    send (listen, intMessage ("/a", 3));
    EXPECT_TRUE (arrives (rerouted, intMessage ("/a", 3)));
    send (listen, intMessage ("/a", 4));
    EXPECT_TRUE (arrives (rerouted, intMessage ("/a", 4)));
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (reroutedWire).sent == 3; }))
        << bay->getWireTraffic (reroutedWire).sent;
}

TEST_F (WireThinningTest, AMutedWireSendsNothingItHeld)
{
    const auto listen = listenOnAnyPort();
    UdpPeer muted;
    const auto mutedWire = wireTo (listen, muted);
    ASSERT_EQ (bay->setWireRoute (mutedWire, thinning ("/a", "0.5")), "");

    send (listen, intMessage ("/a", 1));
    EXPECT_TRUE (arrives (muted, intMessage ("/a", 1)));
    send (listen, intMessage ("/a", 2));
    ASSERT_TRUE (deadline.waitFor ([&] { return filteredOn (mutedWire) == 1; }));
    bay->setWireMuted (mutedWire, true);

    waitPastHeldValues ("0.5");
    EXPECT_FALSE (muted.receive (0).has_value());
    EXPECT_EQ (bay->getWireTraffic (mutedWire).sent, 1u);
}

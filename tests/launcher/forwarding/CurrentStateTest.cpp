// A listen box's current state pushed to a peer that joins late: after the game's traffic (its
// "/player" and eight "/entity" bundles a tick, made by liblo), "Send Current State" gives a UDP
// peer exactly the last message of every address, through the wire's route and maps, in bundles
// within the bound; a TCP send box set to do so sends it first on each new connection, when its
// peer (a plain TCP listener) closes and comes back; and a box past its bound on addresses counts.
#include "BayFixture.h"
#include "LibloPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    using namespace bay_test;

    const char* const suffixes[] = { "/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b" };

    std::string prefixOf (int entity) { return entity < 0 ? std::string ("/player") : "/entity" + std::to_string (entity); }

    /** A value whose scaling to 0..127 lands a quarter above a whole number, far from rounding's edge. */
    float valueAt (int tick, int entity, int suffix)
    {
        return (static_cast<float> ((tick * 7 + (entity + 1) * 5 + suffix * 3) % 127) + 0.25f) / 127.0f;
    }

    std::string toString (const LibloPeer::Encoded& encoded) { return std::string (encoded.data(), static_cast<size_t> (encoded.length())); }

    template <typename Fill>
    std::string messageOf (const std::string& address, Fill fill)
    {
        auto* message = lo_message_new();
        fill (message);
        const auto bytes = toString (LibloPeer::serialise (message, address.c_str()));
        lo_message_free (message);
        return bytes;
    }

    std::string floatMessage (const std::string& address, float value)
    {
        return messageOf (address, [&] (lo_message m) { lo_message_add_float (m, value); });
    }

    std::string intMessage (const std::string& address, int value)
    {
        return messageOf (address, [&] (lo_message m) { lo_message_add_int32 (m, value); });
    }

    /** One tick of the game: a bundle for the player and one for each of eight entities. */
    std::vector<std::string> gameTick (int tick)
    {
        std::vector<std::string> datagrams;
        for (int entity = -1; entity < 8; ++entity)
        {
            auto* bundle = lo_bundle_new (LO_TT_IMMEDIATE);
            for (int s = 0; s < 5; ++s)
            {
                auto* message = lo_message_new();
                lo_message_add_float (message, valueAt (tick, entity, s));
                lo_bundle_add_message (bundle, (prefixOf (entity) + suffixes[s]).c_str(), message);
            }
            datagrams.push_back (toString (LibloPeer::serialise (bundle)));
            lo_bundle_free_recursive (bundle);
        }
        return datagrams;
    }

    std::int32_t readInt32 (const std::string& bytes, size_t at)
    {
        std::uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char> (bytes[at + i]);
        return static_cast<std::int32_t> (value);
    }

    /** The messages of a bundle to be executed at once, in order; fails on anything else. */
    ::testing::AssertionResult openBundle (const std::string& bytes, std::vector<std::string>& messages)
    {
        if (bytes.size() > static_cast<size_t> (PatchBay::stateBundleBytes))
            return ::testing::AssertionFailure() << "a bundle of " << bytes.size() << " bytes";
        if (bytes.size() < 16 || bytes.compare (0, 8, std::string ("#bundle\0", 8)) != 0
            || bytes.compare (8, 8, std::string ("\0\0\0\0\0\0\0\1", 8)) != 0)
            return ::testing::AssertionFailure() << "not a bundle to be executed at once";
        for (size_t at = 16; at < bytes.size();)
        {
            const auto size = readInt32 (bytes, at);
            if (size <= 0 || at + 4 + static_cast<size_t> (size) > bytes.size())
                return ::testing::AssertionFailure() << "a damaged element at " << at;
            messages.push_back (bytes.substr (at + 4, static_cast<size_t> (size)));
            at += 4 + static_cast<size_t> (size);
        }
        // An independent reader takes it whole.
        LibloPeer::Reader reader;
        if (reader.dispatch (bytes.data(), static_cast<int> (bytes.size())) < 0)
            return ::testing::AssertionFailure() << "liblo refuses the bundle";
        return ::testing::AssertionSuccess();
    }

    class CurrentStateTest : public BayTest
    {
    protected:
        static constexpr int ticks = 40;

        /** Plays the game's ticks into listen; then waits for all of them to arrive at peer. */
        void playTheGame (Id listen, const UdpPeer& peer, int extra = 0)
        {
            send (listen, intMessage ("/highScore", 1234));
            for (int tick = 0; tick < ticks; ++tick)
                for (const auto& datagram : gameTick (tick))
                    send (listen, datagram);
            ASSERT_EQ (receives (peer, 1 + ticks * 9 + extra), 1 + ticks * 9 + extra);
        }

        /** Every message the peer's state datagrams hold, in order, each datagram a bundle within the bound. */
        ::testing::AssertionResult receiveState (const UdpPeer& peer, size_t messages, std::vector<std::string>& got, int& datagrams)
        {
            while (got.size() < messages)
            {
                const auto datagram = peer.receive (deadline.remainingMs());
                if (! datagram)
                    return ::testing::AssertionFailure() << "only " << got.size() << " of " << messages << " messages came";
                ++datagrams;
                if (auto opened = openBundle (datagram->bytes, got); ! opened)
                    return opened;
            }
            return staysQuiet (peer);
        }
    };

    /** The game's last values after ticks, as one wire's route makes them. */
    std::vector<std::string> lastValues (int ticks, bool highScore, const std::function<std::string (const std::string&, float)>& make)
    {
        std::vector<std::string> expected;
        if (highScore)
            expected.push_back (intMessage ("/highScore", 1234));
        for (int entity = -1; entity < 8; ++entity)
            for (int s = 0; s < 5; ++s)
                expected.push_back (make (prefixOf (entity) + suffixes[s], valueAt (ticks - 1, entity, s)));
        return expected;
    }
}

TEST_F (CurrentStateTest, SendCurrentStateGivesAPeerTheLastValueOfEveryAddressThroughTheWiresRouteInBundlesWithinTheBound)
{
    ValueMaps::Map toMidi;
    toMidi.pattern = "/left/player/position/?";
    toMidi.from = "0 1";
    toMidi.to = "0 127";
    toMidi.clip = "both";
    toMidi.type = "i";
    ValueMaps::Map everyChange;
    everyChange.kind = ValueMaps::Map::Kind::onChange;
    everyChange.pattern = "/*";
    ValueMaps::Map thinned;
    thinned.kind = ValueMaps::Map::Kind::thin;
    thinned.pattern = "/*/*/?";
    thinned.rate = "0.1";

    WireFilter::Route routed;
    routed.patterns = { "/player/*/?", "/entity[0-3]/*/?" };
    routed.rewriteFrom = "/player";
    routed.rewriteTo = "/left/player";
    routed.maps = { toMidi };
    WireFilter::Route holdingBack;
    holdingBack.maps = { everyChange, thinned };

    const auto asTheyCame = [] (const std::string& address, float value) { return floatMessage (address, value); };
    const struct
    {
        const char* what;
        WireFilter::Route route;
        bool highScore;
        std::function<std::string (const std::string&, float)> make;
    } cases[] = {
        { "a plain wire", {}, true, asTheyCame },
        { "a route, a rewrite and a map to integers", routed, false,
          [] (const std::string& address, float value) -> std::string
          {
              if (address.rfind ("/player/position/", 0) == 0)
                  return intMessage ("/left" + address, static_cast<int> (std::lround (static_cast<double> (value) * 127.0)));
              if (address.rfind ("/player", 0) == 0)
                  return floatMessage ("/left" + address, value);
              const bool passes = address.size() > 7 && address[7] >= '0' && address[7] <= '3';
              return passes ? floatMessage (address, value) : std::string();
          } },
        // The peer has seen none of it: what on change and thinning would hold back goes too.
        { "on change and thinning", holdingBack, true, asTheyCame },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bay = std::make_unique<PatchBay>();
        UdpPeer peer;
        const auto listen = listenOnAnyPort();
        const auto sendPort = sendPortTo (peer);
        const auto wire = bay->addWire (listen, sendPort);
        ASSERT_EQ (bay->setWireRoute (wire, c.route), "");
        UdpPeer live;  // a second wire takes the live traffic, so that the handshake does not depend on the route
        wireTo (listen, live);
        playTheGame (listen, live);
        peer.drain (quietMs);  // the live traffic the wire let through

        auto expected = lastValues (ticks, c.highScore, c.make);
        expected.erase (std::remove (expected.begin(), expected.end(), std::string()), expected.end());
        const auto sentBefore = bay->getWireTraffic (wire).sent;
        ASSERT_TRUE (bay->sendCurrentState (sendPort));
        std::vector<std::string> got;
        int datagrams = 0;
        ASSERT_TRUE (receiveState (peer, expected.size(), got, datagrams));
        EXPECT_EQ (got, expected);
        size_t bytes = 16;
        for (const auto& message : expected)
            bytes += 4 + message.size();
        EXPECT_EQ (datagrams > 1, bytes > static_cast<size_t> (PatchBay::stateBundleBytes)) << bytes << " bytes in " << datagrams;
        EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (wire).sent == sentBefore + static_cast<std::uint64_t> (datagrams); }));
        EXPECT_TRUE (staysQuiet (live));
    }
}

TEST_F (CurrentStateTest, AMutedWireSendsNoStateAndAnUnknownPortIsRefused)
{
    UdpPeer peer;
    const auto listen = listenOnAnyPort();
    const auto sendPort = sendPortTo (peer);
    const auto wire = bay->addWire (listen, sendPort);
    playTheGame (listen, peer);
    bay->setWireMuted (wire, true);
    ASSERT_TRUE (bay->sendCurrentState (sendPort));
    EXPECT_FALSE (bay->sendCurrentState (sendPort + 1000));
    EXPECT_TRUE (staysQuiet (peer));
    EXPECT_EQ (static_cast<int> (bay->getCurrentState (listen).size()), 1 + 9 * 5);
}

TEST_F (CurrentStateTest, AListenBoxPastItsBoundOnAddressesCountsWhatItCouldNotKeep)
{
    UdpPeer peer;
    const auto listen = listenOnAnyPort();
    wireTo (listen, peer);
    constexpr int extra = 5, perBundle = 40;
    constexpr int total = AddressState::maxAddresses + extra;
    int datagrams = 0;
    for (int first = 0; first < total; first += perBundle, ++datagrams)
    {
        auto* bundle = lo_bundle_new (LO_TT_IMMEDIATE);
        for (int i = first; i < std::min (total, first + perBundle); ++i)
        {
            auto* message = lo_message_new();
            lo_message_add_float (message, 1.0f);
            lo_bundle_add_message (bundle, ("/thing" + std::to_string (i)).c_str(), message);
        }
        send (listen, toString (LibloPeer::serialise (bundle)));
        lo_bundle_free_recursive (bundle);
        // One in flight: a burst this size would overrun nobody, but the handshake stays simple.
        ASSERT_TRUE (peer.receive (deadline.remainingMs()));
    }
    EXPECT_EQ (bay->getStateRefused (listen), static_cast<std::uint64_t> (extra));
    const auto state = bay->getCurrentState (listen);
    ASSERT_EQ (static_cast<int> (state.size()), AddressState::maxAddresses);
    EXPECT_EQ (state.back().address, "/thing" + std::to_string (AddressState::maxAddresses - 1));
}

namespace
{
    /** A plain TCP listener on 127.0.0.1 that reads size-prefixed frames; it can close and come
        back on the same port. */
    class TcpListener
    {
    public:
        TcpListener() { open (0); }
        ~TcpListener() { close(); }

        std::uint16_t port() const { return boundPort; }

        bool open (std::uint16_t wanted)
        {
            listening = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            setsockopt (listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            address.sin_port = htons (wanted);
            socklen_t size = sizeof (address);
            if (bind (listening, reinterpret_cast<sockaddr*> (&address), size) != 0 || ::listen (listening, 4) != 0
                || getsockname (listening, reinterpret_cast<sockaddr*> (&address), &size) != 0)
                return false;
            boundPort = ntohs (address.sin_port);
            return true;
        }

        /** Takes the next connection within the deadline. */
        bool accept (const Deadline& deadline)
        {
            pollfd waiting { listening, POLLIN, 0 };
            if (poll (&waiting, 1, deadline.remainingMs()) != 1)
                return false;
            connection = ::accept4 (listening, nullptr, nullptr, SOCK_CLOEXEC);
            return connection >= 0;
        }

        /** The next frame within the deadline, or nothing. */
        std::optional<std::string> frame (const Deadline& deadline)
        {
            char prefix[4];
            if (! readAll (prefix, 4, deadline))
                return std::nullopt;
            const auto size = static_cast<size_t> (readInt32 (std::string (prefix, 4), 0));
            std::string bytes (size, '\0');
            if (! readAll (bytes.data(), size, deadline))
                return std::nullopt;
            return bytes;
        }

        void close()
        {
            if (connection >= 0)
                ::close (connection);
            if (listening >= 0)
                ::close (listening);
            connection = listening = -1;
        }

    private:
        bool readAll (char* into, size_t size, const Deadline& deadline)
        {
            for (size_t got = 0; got < size;)
            {
                pollfd waiting { connection, POLLIN, 0 };
                if (poll (&waiting, 1, deadline.remainingMs()) != 1)
                    return false;
                const auto read = ::read (connection, into + got, size - got);
                if (read <= 0)
                    return false;
                got += static_cast<size_t> (read);
            }
            return true;
        }

        int listening = -1;
        int connection = -1;
        std::uint16_t boundPort = 0;
    };
}

TEST_F (CurrentStateTest, ATcpSendBoxSetToDoSoSendsTheStateFirstWhenItsPeerComesBack)
{
    TcpListener peer;
    ASSERT_NE (peer.port(), 0);
    const auto listen = listenOnAnyPort();
    const auto sendPort = bay->addSendPort ("desk", "127.0.0.1", peer.port());
    bay->setSendTransport (sendPort, PatchBay::Transport::tcp);
    bay->setSendStateOnConnect (sendPort, true);
    EXPECT_TRUE (bay->getSendPort (sendPort)->sendStateOnConnect);
    const auto wire = bay->addWire (listen, sendPort);
    ASSERT_TRUE (peer.accept (deadline));
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->isConnected (sendPort); }));

    // The game plays while the desk is there: every datagram arrives as a frame.
    send (listen, intMessage ("/highScore", 1234));
    for (int tick = 0; tick < ticks; ++tick)
        for (const auto& datagram : gameTick (tick))
            send (listen, datagram);
    for (int i = 0; i < 1 + ticks * 9; ++i)
        ASSERT_TRUE (peer.frame (deadline)) << "frame " << i;

    // The desk goes away and comes back on its port.
    const auto port = peer.port();
    peer.close();
    ASSERT_TRUE (deadline.waitFor ([&] { return ! bay->isConnected (sendPort); }));
    const auto sentBefore = bay->getWireTraffic (wire).sent;
    ASSERT_TRUE (peer.open (port));
    ASSERT_TRUE (peer.accept (deadline));

    const auto expected = lastValues (ticks, true, [] (const std::string& address, float value) { return floatMessage (address, value); });
    std::vector<std::string> got;
    int frames = 0;
    while (got.size() < expected.size())
    {
        const auto frame = peer.frame (deadline);
        ASSERT_TRUE (frame) << "only " << got.size() << " of " << expected.size() << " messages came";
        ++frames;
        ASSERT_TRUE (openBundle (*frame, got));
    }
    EXPECT_EQ (got, expected);
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getWireTraffic (wire).sent == sentBefore + static_cast<std::uint64_t> (frames); }));

    // Traffic goes on after it, on the same connection.
    const auto next = gameTick (ticks);
    send (listen, next[0]);
    const auto frame = peer.frame (deadline);
    ASSERT_TRUE (frame);
    EXPECT_EQ (*frame, next[0]);
}

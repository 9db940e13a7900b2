#pragma once

// What the patch bay's tests share: numbered datagrams, one time bound for everything a test
// waits for, a port held by another socket, and a fixture with a bay, a sender and helpers to
// wire independent peers on 127.0.0.1.
#include "forwarding/PatchBay.h"
#include "LoopbackSocket.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bay_test
{
    /** A datagram that carries its sequence number, with zero bytes and every byte value in it. */
    inline std::string numbered (int sequence, size_t size = 176)
    {
        std::string bytes (size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char> ((i * 7 + static_cast<size_t> (sequence)) & 0xff);
        std::memcpy (bytes.data(), &sequence, std::min<size_t> (size, 4));
        return bytes;
    }

    inline int sequenceOf (const std::string& bytes)
    {
        int sequence = -1;
        if (bytes.size() >= 4)
            std::memcpy (&sequence, bytes.data(), 4);
        return sequence;
    }

    /** How long "nothing more arrives" is watched for. */
    constexpr int quietMs = 200;

    /** One bound for every wait of a test, so that retries never multiply it. Generous: the
        ThreadSanitizer build on a machine shared with other builds is slow. */
    class Deadline
    {
    public:
        explicit Deadline (std::chrono::milliseconds total = std::chrono::seconds (50))
            : end (std::chrono::steady_clock::now() + total) {}

        int remainingMs() const
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            return static_cast<int> (std::max<std::chrono::milliseconds::rep> (0, left.count()));
        }

        /** Asks condition until it holds or the time is up; it may take something each time. */
        bool waitFor (const std::function<bool()>& condition) const
        {
            for (;;)
            {
                if (condition())
                    return true;
                if (remainingMs() == 0)
                    return false;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        }

    private:
        std::chrono::steady_clock::time_point end;
    };

    /** A UDP port bound on every interface by a socket of its own, as another program would hold
        it; the system picks the number unless one is given. */
    using HeldPort = TestSupport::HeldPort;

    /** The next datagram at peer, before the deadline, is exactly bytes; its source port goes
        to source. */
    inline ::testing::AssertionResult arrivesBefore (const Deadline& deadline, const UdpPeer& peer,
                                                     const std::string& bytes, std::uint16_t* source = nullptr)
    {
        const auto got = peer.receive (deadline.remainingMs());
        if (! got)
            return ::testing::AssertionFailure() << "nothing arrived at port " << peer.port()
                                                 << " (expected datagram " << sequenceOf (bytes) << ")";
        if (source != nullptr)
            *source = got->sourcePort;
        if (got->bytes != bytes)
            return ::testing::AssertionFailure() << "got " << got->bytes.size() << " bytes, sequence "
                                                 << sequenceOf (got->bytes) << "; expected " << bytes.size()
                                                 << " bytes, sequence " << sequenceOf (bytes);
        return ::testing::AssertionSuccess();
    }

    class BayTest : public ::testing::Test
    {
    protected:
        using Id = PatchBay::Id;

        /** A listen port on a port the system picks; fails the test when it does not listen. */
        Id listenOnAnyPort (const juce::String& name = "in")
        {
            const auto id = bay->addListenPort (name, 0);
            EXPECT_NE (id, PatchBay::noId);
            EXPECT_TRUE (id != PatchBay::noId && bay->getListenPort (id)->listening);
            return id;
        }

        std::uint16_t portOf (Id listen) const
        {
            const auto* info = bay->getListenPort (listen);
            return info != nullptr ? info->boundPort : 0;
        }

        Id sendPortTo (const UdpPeer& peer, const juce::String& name = "out")
        {
            return bay->addSendPort (name, "127.0.0.1", peer.port());
        }

        /** A send port to peer and a wire to it from listen; returns the wire. */
        Id wireTo (Id listen, const UdpPeer& peer)
        {
            const auto wire = bay->addWire (listen, sendPortTo (peer));
            EXPECT_NE (wire, PatchBay::noId);
            return wire;
        }

        void send (Id listen, const std::string& bytes)
        {
            ASSERT_TRUE (sender.sendTo (portOf (listen), bytes)) << "port " << portOf (listen);
        }

        /** The next datagram at peer is exactly bytes; its source port goes to source. */
        ::testing::AssertionResult arrives (const UdpPeer& peer, const std::string& bytes, std::uint16_t* source = nullptr)
        {
            return arrivesBefore (deadline, peer, bytes, source);
        }

        /** How many of count datagrams arrive at peer, whatever their bytes. */
        int receives (const UdpPeer& peer, int count)
        {
            int got = 0;
            while (got < count && peer.receive (deadline.remainingMs()))
                ++got;
            return got;
        }

        static ::testing::AssertionResult staysQuiet (const UdpPeer& peer, int ms = quietMs)
        {
            if (const auto got = peer.receive (ms))
                return ::testing::AssertionFailure() << "port " << peer.port() << " got " << got->bytes.size()
                                                     << " bytes, sequence " << sequenceOf (got->bytes);
            return ::testing::AssertionSuccess();
        }

        Deadline deadline;
        UdpPeer sender;
        std::unique_ptr<PatchBay> bay = std::make_unique<PatchBay>();
    };
}

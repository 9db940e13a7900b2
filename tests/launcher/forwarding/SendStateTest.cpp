// Send ports that cannot work say why, and nothing else suffers: an address the system cannot
// resolve, an IPv6 address (only IPv4 is sent to) and an empty one are told apart, blanks around
// an address are dropped, and the listen port's other wires keep forwarding.
#include "BayFixture.h"

using namespace bay_test;

namespace
{
    class SendStateTest : public BayTest
    {
    protected:
        void SetUp() override
        {
            // No name server is asked: a name resolves only when it is "localhost".
            bay = std::make_unique<PatchBay> (std::make_shared<HostResolver> ([] (const std::string& name, std::uint32_t& address)
            {
                if (name != "localhost")
                    return false;
                address = htonl (INADDR_LOOPBACK);
                return true;
            }));
        }

        /** The send port's reason once it has one, or empty when none comes before the deadline. */
        juce::String reasonOf (Id send)
        {
            juce::String reason;
            deadline.waitFor ([&] { reason = bay->describeSendError (send); return reason.isNotEmpty(); });
            return reason;
        }
    };
}

TEST_F (SendStateTest, ASendPortThatCannotWorkSaysWhyAndTheOtherWiresKeepForwarding)
{
    UdpPeer good;
    const auto listen = listenOnAnyPort();
    const auto goodSend = sendPortTo (good);
    ASSERT_NE (bay->addWire (listen, goodSend), PatchBay::noId);
    EXPECT_TRUE (bay->describeSendError (goodSend).isEmpty());

    const std::string longName (300, 'x');
    const struct
    {
        std::string address;
        const char* reasonPart;
    } cases[] = {
        { "fe80::1%no-such-interface", "cannot be resolved" },
        { "256.1.1.1", "cannot be resolved" },
        { longName, "cannot be resolved" },
        { "no-such-host.invalid", "cannot be resolved" },
        { "", "no address" },
    };
    std::vector<Id> bad;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address.substr (0, 20));
        const auto send = bay->addSendPort ("bad", juce::String (c.address), 9);
        ASSERT_NE (bay->addWire (listen, send), PatchBay::noId);
        const auto reason = reasonOf (send);
        EXPECT_TRUE (reason.containsIgnoreCase (c.reasonPart)) << reason;
        EXPECT_TRUE (reason.contains (juce::String (c.address))) << "the whole address is named: " << reason;
        bad.push_back (send);
    }

    for (int i = 0; i < 5; ++i)
        send (listen, numbered (i));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (arrives (good, numbered (i))) << i;
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getSendTraffic (bad.back()).failed == 5; }));

    // Mended, the reason goes.
    bay->setSendAddress (bad.front(), "localhost");
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->describeSendError (bad.front()).isEmpty() && bay->isResolved (bad.front()); }));
}

TEST_F (SendStateTest, BlanksAroundAnAddressAreDropped)
{
    UdpPeer peer;
    const auto listen = listenOnAnyPort();
    const auto send = bay->addSendPort ("out", "127.0.0.1 ", peer.port());
    EXPECT_EQ (bay->getSendPort (send)->address, "127.0.0.1");
    ASSERT_NE (bay->addWire (listen, send), PatchBay::noId);
    this->send (listen, numbered (1));
    EXPECT_TRUE (arrives (peer, numbered (1)));

    bay->setSendAddress (send, "\t localhost  ");
    EXPECT_EQ (bay->getSendPort (send)->address, "localhost");
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->isResolved (send); }));
    this->send (listen, numbered (2));
    EXPECT_TRUE (arrives (peer, numbered (2)));
    EXPECT_TRUE (bay->describeSendError (send).isEmpty());
}

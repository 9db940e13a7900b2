// The address shown to the user: the host name's when another device can reach it, else the
// first interface that is up and not a loopback one, with every usable interface in the list.
#include "forwarding/ReachableAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace
{
    using Interfaces = std::vector<ReachableAddress::Interface>;

    struct Case
    {
        const char* what;
        std::string hostAddress;
        Interfaces interfaces;
        std::string shown;
        std::vector<std::string> all;
    };

    const ReachableAddress::Interface lo { "lo", "127.0.0.1", true, true };
    const ReachableAddress::Interface eth0 { "eth0", "192.168.1.20", true, false };
    const ReachableAddress::Interface eth0Down { "eth0", "192.168.1.20", false, false };
    const ReachableAddress::Interface wlan0 { "wlan0", "10.0.0.7", true, false };
    // Some containers give a loopback-range address to an interface not flagged as loopback.
    const ReachableAddress::Interface oddLoopback { "dummy0", "127.0.0.2", true, false };
    // IPv6: listed for the tooltip, never shown on the label.
    const ReachableAddress::Interface lo6 { "lo", "::1", true, true };
    const ReachableAddress::Interface eth0Six { "eth0", "fd00::2", true, false };
    const ReachableAddress::Interface eth0LinkLocal { "eth0", "fe80::1%eth0", true, false };
    const ReachableAddress::Interface eth0SixDown { "eth0", "fd00::2", false, false };

    const Case cases[] = {
        { "host name on the network is kept", "192.168.1.20", { lo, eth0 }, "192.168.1.20", { "eth0: 192.168.1.20" } },
        { "host name on the network wins over the interfaces' order", "10.0.0.7", { lo, eth0, wlan0 }, "10.0.0.7",
          { "eth0: 192.168.1.20", "wlan0: 10.0.0.7" } },
        { "127.0.1.1 gives way to the first interface up", "127.0.1.1", { lo, eth0, wlan0 }, "192.168.1.20",
          { "eth0: 192.168.1.20", "wlan0: 10.0.0.7" } },
        { "127.0.0.1 gives way as well", "127.0.0.1", { lo, wlan0 }, "10.0.0.7", { "wlan0: 10.0.0.7" } },
        { "an interface that is down is passed over", "127.0.1.1", { lo, eth0Down, wlan0 }, "10.0.0.7", { "wlan0: 10.0.0.7" } },
        { "only loopback: loopback stays", "127.0.1.1", { lo }, "127.0.1.1", {} },
        { "only a downed interface: loopback stays", "127.0.0.1", { lo, eth0Down }, "127.0.0.1", {} },
        { "a loopback-range address is no way in", "127.0.0.1", { lo, oddLoopback, eth0 }, "192.168.1.20", { "eth0: 192.168.1.20" } },
        { "a host name that does not resolve still finds an interface", "", { lo, eth0 }, "192.168.1.20", { "eth0: 192.168.1.20" } },
        { "nothing at all", "", {}, "", {} },
        { "IPv6 addresses are listed after their interface's order, the label stays IPv4", "127.0.1.1",
          { lo, lo6, eth0Six, eth0, eth0LinkLocal }, "192.168.1.20",
          { "eth0: fd00::2", "eth0: 192.168.1.20", "eth0: fe80::1%eth0" } },
        { "only IPv6 beside loopback: listed, and the label keeps the host's address", "127.0.1.1",
          { lo, lo6, eth0Six }, "127.0.1.1", { "eth0: fd00::2" } },
        { "an IPv6 address on an interface that is down is not listed", "127.0.0.1", { lo6, eth0SixDown, wlan0 },
          "10.0.0.7", { "wlan0: 10.0.0.7" } },
    };
}

TEST (ReachableAddressTest, ChoosesAnAddressOtherDevicesCanReach)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto choice = ReachableAddress::choose (c.hostAddress, c.interfaces);
        EXPECT_EQ (choice.shown, c.shown);
        EXPECT_EQ (choice.all, c.all);
    }
}

TEST (ReachableAddressTest, ThisMachineListsItsLoopbackInterface)
{
    // Every machine running the tests has lo; the choice never shows it while another is up.
    const auto interfaces = ReachableAddress::listInterfaces();
    bool sawLoopback = false, sawOther = false;
    for (const auto& found : interfaces)
    {
        if (found.loopback)
            sawLoopback = sawLoopback || found.address == "127.0.0.1";
        else if (found.up)
            sawOther = true;
    }
    EXPECT_TRUE (sawLoopback);
    // Where the system has IPv6, lo's ::1 is listed with the IPv4 addresses.
    if (std::ifstream ("/proc/net/if_inet6").peek() != EOF)
    {
        EXPECT_NE (std::find_if (interfaces.begin(), interfaces.end(),
                                 [] (const auto& i) { return i.loopback && i.address == "::1"; }),
                   interfaces.end());
    }
    const auto choice = ReachableAddress::forThisMachine();
    if (sawOther)
    {
        EXPECT_NE (choice.shown.rfind ("127.", 0), 0u) << choice.shown;
    }
}

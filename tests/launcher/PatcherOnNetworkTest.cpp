// The patch bay on a network with a Zeroconf daemon: run by tests/src/found/patcher_on_network.py
// inside a network namespace of its own, with its own D-Bus and Avahi daemons and an OSCQuery
// server (FOUND_QUERY_NAME) published there. avahi-browse and avahi-publish, run as child
// processes, are the independent peers; the user's part is played with real X input (xdotool).
#include "PatcherFixture.h"
#include "UdpPeer.h"
#include "XInput.h"
#include "forwarding/BayDiscovery.h"
#include "patchbay/FoundOnNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace
{
    /** avahi-browse's resolved IPv4 records of a type, as "name;address;port" lines. */
    juce::StringArray browse (const juce::String& type)
    {
        juce::ChildProcess process;
        juce::StringArray records;
        if (! process.start (juce::StringArray { "avahi-browse", "-rtp", type }))
            return records;
        const auto out = process.readAllProcessOutput();
        for (const auto& line : juce::StringArray::fromLines (out))
        {
            const auto fields = juce::StringArray::fromTokens (line, ";", "");
            if (fields.size() >= 9 && fields[0] == "=" && fields[2] == "IPv4")
                records.add (fields[3].replace ("\\032", " ") + ";" + fields[7] + ";" + fields[8]);
        }
        return records;
    }

    /** Browses until wanted holds of what is found, turning the message loop between browses. */
    template <typename Wanted>
    bool browsesUntil (const juce::String& type, Wanted wanted)
    {
        return settles ([&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            return wanted (browse (type));
        }, 60000.0);
    }

    /** A UDP socket on every interface, for what a send box sends to the address it found. */
    struct AnyInterfacePeer
    {
        AnyInterfacePeer()
        {
            handle = socket (AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            socklen_t size = sizeof (address);
            getsockname (handle, reinterpret_cast<sockaddr*> (&address), &size);
            port = ntohs (address.sin_port);
        }
        ~AnyInterfacePeer() { close (handle); }

        std::string receive (int timeoutMs) const
        {
            pollfd waiting { handle, POLLIN, 0 };
            char buffer[2048];
            if (poll (&waiting, 1, timeoutMs) <= 0)
                return {};
            const auto got = recv (handle, buffer, sizeof (buffer), 0);
            return got > 0 ? std::string (buffer, static_cast<size_t> (got)) : std::string();
        }

        int handle = -1;
        std::uint16_t port = 0;
    };

    /** avahi-publish of one service, withdrawn when it goes. */
    struct Published
    {
        Published (const juce::String& name, const juce::String& type, std::uint16_t port)
        {
            started = process.start (juce::StringArray { "avahi-publish", "-s", name, type, juce::String (port) });
        }
        ~Published() { process.kill(); }

        juce::ChildProcess process;
        bool started = false;
    };

    bool onNetwork()
    {
        return std::getenv ("VARDEN_TEST_SYSTEM_BUS_ADDRESS") != nullptr;
    }
}

TEST (BayOnNetworkTest, AListenBoxIsAdvertisedFollowsItsPortAndIsWithdrawnWhenRemoved)
{
    if (! onNetwork())
        GTEST_SKIP() << "runs inside patcher_on_network.py's namespace";
    PatchBay bay;
    BayDiscovery discovery (bay, BayDiscovery::Settings {}, {}, {});
    ASSERT_EQ (discovery.start(), "");
    const auto first = pickFreeUdpPort();
    const auto listen = bay.addListenPort ("Stage box", first);
    ASSERT_TRUE (bay.getListenPort (listen)->listening);
    EXPECT_TRUE (discovery.update().isEmpty());
    const auto record = [] (std::uint16_t port) { return "Stage box;10.231.0.1;" + juce::String (port); };
    EXPECT_TRUE (browsesUntil ("_osc._udp", [&] (const juce::StringArray& found) { return found.contains (record (first)); }))
        << browse ("_osc._udp").joinIntoString ("\n");
    const auto query = discovery.getQueryPort (listen);
    EXPECT_TRUE (browsesUntil ("_oscjson._tcp", [&] (const juce::StringArray& found) { return found.contains (record (query)); }))
        << browse ("_oscjson._tcp").joinIntoString ("\n");

    // A new port is advertised in place of the old one.
    auto second = pickFreeUdpPort();
    while (second == first)
        second = pickFreeUdpPort();
    ASSERT_TRUE (bay.setListenPortNumber (listen, second));
    discovery.update();
    EXPECT_TRUE (browsesUntil ("_osc._udp", [&] (const juce::StringArray& found)
                               { return found.contains (record (second)) && ! found.contains (record (first)); }))
        << browse ("_osc._udp").joinIntoString ("\n");

    // Removed, it is withdrawn.
    ASSERT_TRUE (bay.removeListenPort (listen));
    discovery.update();
    EXPECT_TRUE (browsesUntil ("_osc._udp", [&] (const juce::StringArray& found) { return ! found.contains (record (second)); }))
        << browse ("_osc._udp").joinIntoString ("\n");
}

using PatcherOnNetworkTest = PatcherFixture;

TEST_F (PatcherOnNetworkTest, FoundOnTheNetworkAddsASendBoxThatFollowsTheService)
{
    if (! onNetwork())
        GTEST_SKIP() << "runs inside patcher_on_network.py's namespace";
    const juce::String queryName (std::getenv ("FOUND_QUERY_NAME") != nullptr ? std::getenv ("FOUND_QUERY_NAME") : "");
    AnyInterfacePeer lights;
    auto published = std::make_unique<Published> ("Desk lights", "_osc._udp", lights.port);
    ASSERT_TRUE (published->started);

    // The Patcher, shown; a right click on its empty part, and the menu's second item.
    tabs->setCurrentTabIndex (1);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return panel->isShowing() && window->getPeer() != nullptr; }));
    auto& network = patcher->getNetwork();
    // Between the columns of boxes, near the top, where the Patcher shows whatever its size.
    const auto empty = patcher->localPointToGlobal (juce::Point<int> (patcher->getWidth() / 2, 30));
    for (int attempt = 0; attempt < 5 && ! network.isWindowOpen(); ++attempt)
    {
        auto rightClick = moveTo (empty + juce::Point<int> (attempt, 0));
        rightClick.addArray ({ "click", "3" });
        ASSERT_TRUE (xdotool (rightClick));
        // The menu is up once it takes the input: then its keys go to it.
        if (! settles ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 3000.0))
        {
            ADD_FAILURE() << "no menu after a right click at " << empty.toString() << " (attempt " << attempt << ")";
            continue;
        }
        ASSERT_TRUE (xdotool ({ "key", "Down", "Down", "Return" }));
        settles ([&] { return network.isWindowOpen(); }, 3000.0);
    }
    ASSERT_TRUE (network.isWindowOpen());

    // It lists the service with its host, port and transport, and the OSCQuery server's tree.
    const auto findRow = [&] (const juce::String& start, const juce::String& containing)
    {
        const auto rows = network.getRowTexts();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].trimStart().startsWith (start) && rows[i].contains (containing))
                return i;
        return -1;
    };
    const auto where = ":" + juce::String (lights.port) + "    OSC over UDP";
    ASSERT_TRUE (settles ([&] { return findRow ("Desk lights", where) >= 0; }, 60000.0))
        << network.getRowTexts().joinIntoString ("\n");
    EXPECT_TRUE (settles ([&] { return findRow (queryName, "OSCQuery (HTTP)") >= 0 && findRow ("/light/1/level", "f") >= 0; }, 60000.0))
        << network.getRowTexts().joinIntoString ("\n");

    // A double click on it adds a send box bound to it by name.
    const auto row = findRow ("Desk lights", where);
    auto doubleClick = moveTo (network.getRowScreenBounds (row).getCentre());
    doubleClick.addArray ({ "click", "--repeat", "2", "--delay", "80", "1" });
    ASSERT_TRUE (xdotool (doubleClick));
    auto& bay = patcher->getPatchBay();
    const auto boundTo = [&] (std::uint16_t port) -> SendPortComponent*
    {
        for (auto* box : patcher->getSendBoxes())
            if (const auto* send = bay.getSendPort (box->getId());
                send != nullptr && send->service == "Desk lights" && send->port == port && send->address == "10.231.0.1")
                return box;
        return nullptr;
    };
    ASSERT_TRUE (settles ([&] { return boundTo (lights.port) != nullptr; }, 60000.0));
    auto* box = boundTo (lights.port);
    EXPECT_EQ (box->getAddress(), "Desk lights");
    EXPECT_EQ (box->getPortText(), juce::String (lights.port));
    EXPECT_FALSE (box->isNotFound());

    // Wired from a listen box, what arrives there goes to the service.
    const auto in = bay.addListenPort ("Controller", 0);
    ASSERT_NE (bay.addWire (in, box->getId()), PatchBay::noId);
    UdpPeer controller;
    const std::string message ("/light/1/level\0\0,f\0\0\x3f\0\0\0", 24);
    ASSERT_TRUE (controller.sendTo (bay.getListenPort (in)->boundPort, message));
    EXPECT_EQ (lights.receive (10000), message);

    // Gone, the box says so in red with the reason; back on another port, it follows.
    published.reset();
    // The red mark comes with the engine's change, the reason with the traffic view's next look.
    const juce::String reason ("\"Desk lights\" not found: no service of that name is on the network");
    EXPECT_TRUE (settles ([&] { return box->isNotFound() && box->getProblem().contains (reason); }, 60000.0))
        << box->getProblem();
    AnyInterfacePeer moved;
    published = std::make_unique<Published> ("Desk lights", "_osc._udp", moved.port);
    ASSERT_TRUE (settles ([&] { return boundTo (moved.port) == box && ! box->isNotFound(); }, 60000.0));
    ASSERT_TRUE (controller.sendTo (bay.getListenPort (in)->boundPort, message));
    EXPECT_EQ (moved.receive (10000), message);

    // Saved, the box keeps the service in place of an address.
    const auto saved = PatchFile::toXml (patcher->getPatch());
    EXPECT_TRUE (saved.contains ("service=\"Desk lights\"")) << saved;
}

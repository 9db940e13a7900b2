// The forwarding operations of the main content, as the Patcher calls them: by listen index, with
// port numbers as integers, on the message thread.
#include "AlertWindows.h"
#include "app/MainContentComponent.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace
{
    constexpr int arrivalMs = 2000;
    constexpr int quietMs = 200;

    /** Whether condition became true within arrivalMs; it is checked between short yields. */
    template <typename Condition>
    bool waitUntil (Condition condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + arrivalMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    /** The warning boxes on screen with that title, after pending messages have run. */
    /** Voluntary and involuntary context switches of the one thread of this process with that
        (kernel-shortened) name; -1 when there is not exactly one. */
    long contextSwitchesOf (const std::string& name)
    {
        long total = -1;
        int found = 0;
        for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                               juce::File::findDirectories))
        {
            if (task.getFile().getChildFile ("comm").loadFileAsString().trim() != juce::String (name))
                continue;
            ++found;
            total = 0;
            juce::StringArray lines;
            lines.addLines (task.getFile().getChildFile ("status").loadFileAsString());
            for (const auto& line : lines)
                if (line.contains ("ctxt_switches:"))
                    total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }
        return found == 1 ? total : -1;
    }

    /** Presses the boxes' button, as a user would, until none is left. */
    void dismissAlertWindows()
    {
        if (! closeAlertWindows())
            FAIL() << "the warning boxes did not close";
    }

    /** A main content with `count` listen ports, each on a port the system handed out, given to
        addListenPort plus `offset`. A port picked may be taken by another process before the
        content binds it; then a new content is made with new ports. */
    std::unique_ptr<MainContentComponent> listeningOnFreshPorts (int count, int offset = 0)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            auto content = std::make_unique<MainContentComponent>();
            bool bound = true;
            for (int i = 0; i < count && bound; ++i)
            {
                const auto port = pickFreeUdpPort();
                bound = content->addListenPort (port + offset) && content->getOSCThread (i)->getBoundListenPort() == port;
            }
            if (bound)
                return content;
            content.reset();
            dismissAlertWindows();
        }
        return nullptr;
    }

    /** Moves a listen port to one the system handed out, again if another process took it first. */
    std::uint16_t moveToAFreshPort (MainContentComponent& content, int listenIndex)
    {
        std::uint16_t port = 0;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = pickFreeUdpPort();
            content.setListenPort (listenIndex, port);
            if (content.getOSCThread (listenIndex)->getBoundListenPort() == port)
                break;
        }
        return port;
    }

    /** Keeps what JUCE logs, such as a thread that had to be killed because it did not stop. */
    struct LogCapture : juce::Logger
    {
        LogCapture() { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { text << message << "\n"; }
        juce::String text;
    };
}

TEST (MainContentForwarding, ListenPortsKeepTheirLow16BitsAndADuplicateIsRefusedWithAWarning)
{
    // A port the system hands out, given with 65536 added: only its low 16 bits count.
    auto content = listeningOnFreshPorts (1, 65536);
    ASSERT_NE (content, nullptr);
    UdpPeer sender, destination;
    const auto port = content->getOSCThread (0)->getBoundListenPort();
    ASSERT_EQ (content->getNumOSCThreads(), 1);
    EXPECT_EQ (content->getOSCThread (0)->getListenPort(), port);
    EXPECT_EQ (countAlertWindows ("Cannot create port"), 0);

    EXPECT_FALSE (content->addListenPort (port));
    EXPECT_FALSE (content->addListenPort (port + 3 * 65536));
    EXPECT_EQ (content->getNumOSCThreads(), 1) << "a refused port makes no thread";
    EXPECT_EQ (countAlertWindows ("Cannot create port"), 2);
    dismissAlertWindows();

    // Destination ports are 16-bit too, in every operation.
    content->addSendDestination (0, "127.0.0.1", destination.port() + 65536);
    ASSERT_TRUE (sender.sendTo (port, "forwarded"));
    const auto got = destination.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, "forwarded");

    content->removeSendDestination (0, "127.0.0.1", destination.port() - 65536);
    EXPECT_EQ (content->getOSCThread (0)->getNumDestinations(), 0);
}

TEST (MainContentForwarding, APortThatCannotBeBoundIsReportedAndItsThreadSleepsUntilThePortIsSetAgain)
{
    MainContentComponent content;
    UdpPeer holder, sender, destination;  // holder has the port the user asks for

    ASSERT_TRUE (content.addListenPort (holder.port())) << "the box still gets its thread";
    EXPECT_FALSE (content.isListening (0));
    content.addSendDestination (0, "127.0.0.1", destination.port());
    ASSERT_EQ (countAlertWindows ("Cannot listen on port"), 1);
    // AlertWindow draws its message itself; the text is kept as its accessible description.
    juce::String message;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            message << alert->getDescription();
    EXPECT_TRUE (message.contains (juce::String (holder.port()))) << message;
    EXPECT_TRUE (message.contains (std::strerror (EADDRINUSE))) << message;
    dismissAlertWindows();

    // Asleep, not polling: the thread is not scheduled at all while nothing changes.
    const auto switches = contextSwitchesOf ("VARDEN OSC Thre");
    ASSERT_GE (switches, 0) << "no forwarding thread found";
    juce::Thread::sleep (300);
    EXPECT_EQ (contextSwitchesOf ("VARDEN OSC Thre"), switches);

    const auto freePort = pickFreeUdpPort();
    content.setListenPort (0, freePort);
    EXPECT_TRUE (content.isListening (0));
    EXPECT_EQ (countAlertWindows ("Cannot listen on port"), 0);
    ASSERT_TRUE (sender.sendTo (freePort, "after the port was set again"));
    const auto got = destination.receive (arrivalMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, "after the port was set again");
}

TEST (MainContentForwarding, OperationsOnAnUnknownListenIndexAreIgnored)
{
    auto content = listeningOnFreshPorts (1);
    ASSERT_NE (content, nullptr);
    UdpPeer sender, destination;

    for (const int index : { -1, 1, 1000 })
    {
        content->setListenPort (index, 1234);
        content->addSendDestination (index, "127.0.0.1", destination.port());
        content->removeSendDestination (index, "127.0.0.1", destination.port());
        content->setSendPort (index, 0, 1234);
        content->setSendAddress (index, 0, "localhost");
    }
    EXPECT_EQ (content->getOSCThread (0)->getNumDestinations(), 0);
    EXPECT_EQ (content->getOSCThread (1), nullptr);
}

TEST (MainContentForwarding, IndexedEditsReachTheRightThreadAndDestination)
{
    auto owner = listeningOnFreshPorts (2);
    ASSERT_NE (owner, nullptr);
    auto& content = *owner;
    UdpPeer sender, d0, d1, moved;
    content.addSendDestination (1, "127.0.0.1", d0.port());
    content.addSendDestination (1, "127.0.0.1", d1.port());
    content.setSendPort (1, 1, moved.port());
    content.setSendAddress (1, 1, "localhost");
    // A host name is looked up on another thread; until it resolves the destination gets nothing.
    ASSERT_TRUE (waitUntil ([&] { return content.getOSCThread (1)->isResolved (1); }));

    ASSERT_TRUE (sender.sendTo (content.getOSCThread (1)->getBoundListenPort(), "to listen port 1"));
    ASSERT_TRUE (sender.sendTo (content.getOSCThread (0)->getBoundListenPort(), "to listen port 0"));
    const auto first = d0.receive (arrivalMs);
    const auto second = moved.receive (arrivalMs);
    ASSERT_TRUE (first.has_value() && second.has_value());
    EXPECT_EQ (first->bytes, "to listen port 1");
    EXPECT_EQ (second->bytes, "to listen port 1");
    EXPECT_FALSE (d1.receive (quietMs).has_value());
    EXPECT_FALSE (d0.receive (quietMs).has_value()) << "listen port 0 has no destination";

    const auto newPort = moveToAFreshPort (content, 1);
    ASSERT_TRUE (sender.sendTo (newPort, "after the move"));
    const auto third = d0.receive (arrivalMs);
    ASSERT_TRUE (third.has_value());
    EXPECT_EQ (third->bytes, "after the move");
}

TEST (MainContentForwarding, ClosingDuringAFloodStopsEveryThreadAndSendsNothingAfter)
{
    UdpPeer destination;
    auto content = listeningOnFreshPorts (4);
    ASSERT_NE (content, nullptr);
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 4; ++i)
    {
        ports.push_back (content->getOSCThread (i)->getBoundListenPort());
        content->addSendDestination (i, "127.0.0.1", destination.port());
    }

    std::atomic<bool> flooding { true };
    std::thread flood ([&]
    {
        UdpPeer sender;
        while (flooding.load())
            for (const auto port : ports)
                sender.sendTo (port, std::string (176, 'x'));
    });
    while (destination.drain (0) == 0)
        juce::Thread::sleep (1);

    // Every thread ends because it was asked to: one that does not stop in time is killed, and
    // JUCE says so in its log. No wall-clock limit, which a slow sanitizer build could miss.
    LogCapture log;
    content.reset();
    EXPECT_FALSE (log.text.containsIgnoreCase ("killing thread")) << log.text;

    destination.drain (quietMs);
    EXPECT_FALSE (destination.receive (300).has_value()) << "a datagram was sent after closing";

    flooding = false;
    flood.join();
}

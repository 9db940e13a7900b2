// The monitor window's list: what the queue brings, decoded under its arrival line; Pause keeps
// the list as it is and counts what it did not show; Clear empties it; and only the newest
// datagrams stay.
#include "patchbay/MessageMonitor.h"
#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

namespace
{
    // Queues one datagram as if it had come from 127.0.0.1. The function returns void because
    // ASSERT_TRUE needs that; a failure leaves this helper but not the test that called it.
    void push (MonitorQueue& queue, const std::string& bytes, std::uint16_t port = 57120)
    {
        MonitorQueue::Arrival arrival;
        arrival.milliseconds = juce::Time::currentTimeMillis();
        // The address is stored in network byte order, hence htonl; the first test sees it as
        // 127.0.0.1.
        arrival.senderAddress = htonl (0x7f000001);
        arrival.senderPort = port;
        arrival.length = static_cast<int> (bytes.size());
        ASSERT_TRUE (queue.push (arrival, bytes.data()));
    }

    // The length is given because the text holds zero bytes; without it the string would stop
    // after "/quit". OSC pads strings to multiples of four: 5 + 3 bytes for the address, 1 + 3 for
    // the empty type list, 12 in all.
    const std::string quit ("/quit\0\0\0,\0\0\0", 12);
}

TEST (MessageMonitorTest, ShowsDatagramsUntilPausedAndForgetsThemOnClear)
{
    // Declared before the monitor so that it is destroyed after it, as the monitor keeps reading
    // from this queue.
    MonitorQueue queue (1 << 16);
    MessageMonitor monitor (queue);
    push (queue, quit);
    push (queue, "hello");
    monitor.takeArrivals();
    ASSERT_EQ (monitor.getNumDatagrams(), 2);
    const auto& lines = monitor.getLines();
    // Two lines for each datagram here: its arrival, then its content.
    ASSERT_EQ (lines.size(), 4u);
    EXPECT_TRUE (lines[0].endsWith ("  127.0.0.1:57120  12 bytes")) << lines[0];
    EXPECT_EQ (lines[1], "    /quit ,");
    EXPECT_TRUE (lines[2].endsWith ("  5 bytes"));
    EXPECT_EQ (lines[3], "    not OSC, 5 bytes: 68 65 6c 6c 6f");

    juce::Button* pause = nullptr;
    juce::Button* clear = nullptr;
    // Any button not named "pauseButton" is taken for Clear, so this counts on the monitor having
    // just these two; the text checks below would show a mix-up.
    for (auto* child : monitor.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            (button->getName() == "pauseButton" ? pause : clear) = button;
    ASSERT_TRUE (pause != nullptr && clear != nullptr);
    EXPECT_EQ (pause->getButtonText(), "Pause");
    EXPECT_EQ (clear->getButtonText(), "Clear");

    // triggerClick only posts the click, so the message loop has to run before its effect can be
    // checked.
    pause->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (pause->getToggleState());
    push (queue, quit);
    push (queue, quit);
    monitor.takeArrivals();
    EXPECT_EQ (monitor.getNumDatagrams(), 2) << "paused: the list stays as it was";
    EXPECT_TRUE (monitor.getStatusText().contains ("2 not shown while paused")) << monitor.getStatusText();

    pause->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    push (queue, quit);
    monitor.takeArrivals();
    // 2 from before the pause and 1 after it. The two that came during the pause were taken off
    // the queue and counted, and they do not turn up later.
    EXPECT_EQ (monitor.getNumDatagrams(), 3);

    clear->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (monitor.getNumDatagrams(), 0);
    EXPECT_TRUE (monitor.getLines().empty());
}

TEST (MessageMonitorTest, KeepsOnlyTheNewestDatagrams)
{
    MonitorQueue queue (1 << 20);
    MessageMonitor monitor (queue);
    // The sender port numbers the datagrams. With 50 more than the list holds, ports 1000 to 1049
    // drop out and 1050 is the oldest left. All of them wait in the queue until the single
    // takeArrivals, hence the larger queue.
    for (int n = 0; n < MessageMonitor::maxDatagrams + 50; ++n)
        push (queue, quit, static_cast<std::uint16_t> (1000 + n));
    monitor.takeArrivals();
    ASSERT_EQ (monitor.getNumDatagrams(), MessageMonitor::maxDatagrams);
    EXPECT_TRUE (monitor.getLines().front().contains (":1050  ")) << monitor.getLines().front();

    push (queue, quit, 9999);
    monitor.takeArrivals();
    EXPECT_EQ (monitor.getNumDatagrams(), MessageMonitor::maxDatagrams);
    EXPECT_TRUE (monitor.getLines().front().contains (":1051  "));
    // The newest datagram's arrival line is the last but one, because its decoded line follows it.
    EXPECT_TRUE (monitor.getLines()[monitor.getLines().size() - 2].contains (":9999  "));
}

TEST (MessageMonitorTest, APatternShowsOnlyWhatMatchesAndCountsWhatItHides)
{
    const auto message = [] (const char* address)
    {
        OSC::Message made;
        made.setAddress (address);
        made.addFloat (0.5f);
        const int size = made.getSize();
        // The size is passed along because OSC data contains zero bytes.
        return std::string (made.getData(), static_cast<size_t> (size));
    };
    OSC::Bundle bundle;
    for (const auto* address : { "/entity1/position/x", "/player/position/x", "/player/colour/r" })
    {
        auto* part = new OSC::Message();
        part->setAddress (address);
        part->addFloat (0.5f);
        bundle.addMessage (part, true);
    }
    const int bundleSize = bundle.getSize();
    const std::string bundleBytes (bundle.getData(), static_cast<size_t> (bundleSize));

    MonitorQueue queue (1 << 16);
    MessageMonitor monitor (queue);
    // Spaces separate the patterns, and matching one of them is enough. Extra spaces are dropped
    // from what getPattern returns.
    ASSERT_TRUE (monitor.setPattern ("  /player/*/x   /highScore "));
    EXPECT_EQ (monitor.getPattern(), "/player/*/x /highScore");
    push (queue, message ("/entity1/position/x"));
    push (queue, "not OSC");
    push (queue, message ("/highScore"));
    push (queue, bundleBytes);
    monitor.takeArrivals();

    // Four datagrams came: /highScore matches the second pattern, and the bundle is shown because
    // one of its messages matches the first. The /entity1 message and the bytes that are not OSC
    // are hidden, which makes two and two.
    ASSERT_EQ (monitor.getNumDatagrams(), 2);
    EXPECT_EQ (monitor.getNumHidden(), 2u);
    EXPECT_TRUE (monitor.getStatusText().contains ("2 hidden by the pattern")) << monitor.getStatusText();
    juce::String text;
    for (const auto& line : monitor.getLines())
        text << line << "\n";
    EXPECT_TRUE (text.contains ("/highScore ,f")) << text;
    EXPECT_TRUE (text.contains ("/player/position/x ,f")) << text;
    EXPECT_FALSE (text.contains ("/entity1")) << text;
    // Within a shown bundle only the matching messages are listed: this address ends in r where
    // the pattern wants x.
    EXPECT_FALSE (text.contains ("/player/colour/r")) << text;

    // A pattern that does not parse is refused with why, and the old one stays.
    EXPECT_FALSE (monitor.setPattern ("/{a,b"));
    EXPECT_EQ (monitor.getPattern(), "/player/*/x /highScore");
    EXPECT_TRUE (monitor.getStatusText().contains ("no closing")) << monitor.getStatusText();

    // Empty: everything again.
    ASSERT_TRUE (monitor.setPattern (""));
    push (queue, "not OSC");
    monitor.takeArrivals();
    // The two shown earlier and the new one; those hidden before do not come back.
    EXPECT_EQ (monitor.getNumDatagrams(), 3);
}

// The launcher's window on a real X server.
#include "app/MainContentComponent.h"
#include "forwarding/ReachableAddress.h"
#include "app/VARDENLauncherApplication.h"

#include "FindChild.h"

#include "network/UDPSocket.h"

#include <gtest/gtest.h>

namespace
{
    /** Threads of this process by name, as the system lists them (names cut to 15 bytes). */
    int countThreadsNamed (const juce::String& name)
    {
        // Each folder in /proc/self/task is one thread, and its comm file holds the name and a
        // newline, which trim removes. The wanted name is cut the same way: "VARDEN OSC Thread"
        // has 17 characters and is compared as "VARDEN OSC Thre".
        int count = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                                 juce::File::findDirectories))
            if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name.substring (0, 15))
                ++count;
        return count;
    }
}

TEST (MainWindow, OpensCentredAtSixHundredByFourHundredWithTheLauncherTab)
{
    VARDENLauncherApplication::MainWindow window;

    EXPECT_EQ (window.getName(), "VARDEN Launcher");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isResizable());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    // The window installs its own default look; the last test here checks that it is taken away
    // again.
    EXPECT_NE (dynamic_cast<TamselLAF*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    auto* content = dynamic_cast<MainContentComponent*> (window.getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 600);
    EXPECT_EQ (content->getHeight(), 400);
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Halving odd sizes in whole pixels can put the two centres one pixel apart.
    EXPECT_NEAR (window.getBounds().getCentreX(), area.getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), area.getCentreY(), 1);

    auto* tabs = findChild<juce::TabbedComponent> (*content);
    ASSERT_NE (tabs, nullptr);
    EXPECT_EQ (tabs->getTabNames(), juce::StringArray ({ "Launcher", "Patcher" }));
    EXPECT_EQ (tabs->getCurrentTabIndex(), 0);
    EXPECT_EQ (tabs->getCurrentTabName(), "Launcher");
    EXPECT_EQ (tabs->getTabBarDepth(), 30);
    EXPECT_EQ (tabs->getOrientation(), juce::TabbedButtonBar::TabsAtTop);

    auto* label = findChild<juce::Label> (*content, "ipAddressLabel");
    ASSERT_NE (label, nullptr);
    // The address other devices can reach, with every such address in the tooltip. It is looked
    // up apart from the message thread (a name server may be slow), and shown when it is known.
    const auto reachable = ReachableAddress::forThisMachine();
    const auto expected = "IP Address: " + juce::String (reachable.shown);
    // Up to 1000 turns of 10 ms, so about ten seconds. The message loop has to run between the
    // looks, since the label is updated on this thread; plain sleeping would hold the update back.
    for (int i = 0; i < 1000 && label->getText() != expected; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (label->getText(), expected);
    for (const auto& address : reachable.all)
        EXPECT_TRUE (label->getTooltip().contains (juce::String (address))) << address;
    EXPECT_FALSE (label->isEditable());
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centredRight);
}

TEST (MainWindow, LayoutFollowsTheContentSize)
{
    VARDENLauncherApplication::MainWindow window;
    auto* content = window.getContentComponent();
    auto* tabs = findChild<juce::TabbedComponent> (*content);
    auto* label = findChild<juce::Label> (*content, "ipAddressLabel");
    ASSERT_TRUE (tabs != nullptr && label != nullptr);

    const struct { int width, height; } sizes[] = { { 600, 400 }, { 900, 700 }, { 300, 200 } };
    for (const auto& size : sizes)
    {
        content->setSize (size.width, size.height);
        // A margin of 8 on every side: 600 by 400 leaves the tabs 584 by 384.
        EXPECT_EQ (tabs->getBounds(), juce::Rectangle<int> (8, 8, size.width - 16, size.height - 16));
        // The label keeps its 256 by 24 size and follows the right edge. At width 600 it runs from
        // 336 to 592, at width 300 from 36 to 292, so 8 pixels stay free each time.
        EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (size.width - 264, 6, 256, 24));
        EXPECT_EQ (content->getWidth() - label->getRight(), 8);
    }

    // Resizing the window resizes the content with it.
    window.setSize (800, 500);
    EXPECT_EQ (content->getWidth(), 800);
    // 800 - 264 = 536, the same rule reached through the window's own size.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (536, 6, 256, 24));
}

TEST (MainWindow, ClosingStopsTheForwardingThreadAndReleasesTheLookAndFeel)
{
    // Other tests share this process, so only the difference from this count says anything about
    // this window.
    const int before = countThreadsNamed ("VARDEN OSC Thread");
    auto window = std::make_unique<VARDENLauncherApplication::MainWindow>();
    auto* content = dynamic_cast<MainContentComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    auto& bay = content->getPatchBay();
    // Forwarding for every port is one thread, whatever the number of ports and wires.
    const auto first = bay.addListenPort ("A", 0);
    const auto second = bay.addListenPort ("B", 0);
    // No datagram is sent in this test; the destination is there only so that the wires have an
    // end.
    const auto destination = bay.addSendPort ("Nobody", "127.0.0.1", 9);
    ASSERT_NE (bay.addWire (first, destination), PatchBay::noId);
    ASSERT_NE (bay.addWire (second, destination), PatchBay::noId);
    // A thread takes its system name when it starts running.
    for (int i = 0; i < 200 && countThreadsNamed ("VARDEN OSC Thread") < before + 1; ++i)
        juce::Thread::sleep (10);
    // Two listen ports and two wires add exactly one thread. The wait above lasts two seconds at
    // most, then this decides.
    ASSERT_EQ (countThreadsNamed ("VARDEN OSC Thread"), before + 1);

    // Destroys the content and its bay too, so neither may be used from here on. The thread count
    // is read straight afterwards without waiting, which requires the destructor to have ended the
    // thread before it returns.
    window.reset();
    EXPECT_EQ (countThreadsNamed ("VARDEN OSC Thread"), before);
    // With the launcher's look released, JUCE hands out another default, so the cast gives null.
    EXPECT_EQ (dynamic_cast<TamselLAF*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

// The launcher's tests run on JUCE's message thread, in a session of their own (LauncherSession.h).
#include "LauncherSession.h"
#include "games/GameProcess.h"

#include "TestDeadline.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    // Each test's waits share one bound, counted from its start.
    class TestClock : public testing::EmptyTestEventListener
    {
        void OnTestStart (const testing::TestInfo&) override { TestSupport::startTestClock(); }
    };
}

int main (int argc, char** argv)
{
    // The games a test starts have their standard error relayed by this executable run again.
    if (const auto relayed = GameProcess::runRelayIfAsked (argc, argv))
        return *relayed;
    // The Patcher advertises its listen boxes and looks for services through the system bus's
    // Avahi daemon: a test's reaches none, so nothing it does goes out on a real network, unless
    // a namespace test gives it the bus of its own namespace.
    const char* own = std::getenv ("VARDEN_TEST_SYSTEM_BUS_ADDRESS");
    setenv ("DBUS_SYSTEM_BUS_ADDRESS", own != nullptr ? own : "unix:path=/nonexistent/varden-test-system-bus", 1);
    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new TestClock);
    const LauncherSession session ("launcher-test");
    if (! session.isReady())
        return 2;
    return RUN_ALL_TESTS();
}

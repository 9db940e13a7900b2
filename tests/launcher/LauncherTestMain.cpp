// The launcher's tests run on JUCE's message thread, in a session of their own (LauncherSession.h).
#include "LauncherSession.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const LauncherSession session ("launcher-test");
    if (! session.isReady())
        return 2;
    return RUN_ALL_TESTS();
}

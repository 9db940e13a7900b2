#include "TestDeadline.h"
#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/Xlib.h>

namespace
{
// Each test's waits share one bound, counted from its start.
class TestClock : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { TestSupport::startTestClock(); }
};

// An X server resets when its last client leaves, and a window asked for during the reset is
// refused (SDL then falls back to its off-screen driver, which the game refuses). A test that
// closes SDL and opens it again, or starts one game after another, would meet that now and then;
// a connection held for the whole test process keeps the server from resetting under it.
class HeldDisplay
{
public:
    HeldDisplay()
    {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return;
        // The last test process may just have left, and the server be resetting: it answers
        // again within moments.
        for (int attempt = 0; attempt < 200 && !display; ++attempt)
        {
            display = XOpenDisplay(nullptr);
            if (!display)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HeldDisplay()
    {
        if (display)
            XCloseDisplay(display);
    }
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;

private:
    Display* display = nullptr;
};
}

int main(int argc, char** argv)
{
    // One private home and settings folder per test process.
    TestSupport::TempFolder root;
    const std::string home = root.file("home");
    const std::string config = root.file("config");
    mkdir(home.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const HeldDisplay heldDisplay;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TestClock);
    return RUN_ALL_TESTS();
}

#include "TestDeadline.h"
#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace
{
// Each test's waits share one bound, counted from its start.
class TestClock : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { TestSupport::startTestClock(); }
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
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TestClock);
    return RUN_ALL_TESTS();
}

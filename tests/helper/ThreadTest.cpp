/*
 * Checks that starting a thread without a backend fails, leaves run() uncalled and logs a message.
 */
#include "TestSupport.h"

#include "helper/Thread.h"

#include <gtest/gtest.h>

// This program never registers a thread backend.
namespace
{
class Flag : public Thread
{
public:
    Flag() : Thread("flag") {}
    bool run() override
    {
        ran = true;
        return true;
    }
    bool ran = false;
};
}

TEST(Thread, WithoutABackendNothingRuns)
{
    // Made before the start, since it gives only what is logged after its creation.
    TestSupport::LogCapture capture;
    {
        Flag thread;
        EXPECT_FALSE(thread.start(&thread));
        Thread::sleep(1);  // no factory: does nothing
        EXPECT_FALSE(thread.ran);
    }
    EXPECT_TRUE(capture.contains("Thread: No backend thread implementation exists!"));
}

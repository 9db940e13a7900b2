// The wait before a TCP send box connects again: doubling from the shortest while the peer stays
// away, bounded, and starting again from the shortest once a connection has lasted.
#include "forwarding/boxes/ReconnectBackOff.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using Clock = ReconnectBackOff::Clock;
    using std::chrono::milliseconds;

    /** The waits that failures in a row bring, each tried when the one before said. */
    std::vector<int> waitsOfFailures (ReconnectBackOff& backOff, Clock::time_point& now, int failures)
    {
        std::vector<int> waits;
        for (int i = 0; i < failures; ++i)
        {
            const auto retryAt = backOff.retryAfterFailure (now);
            waits.push_back (static_cast<int> (std::chrono::duration_cast<milliseconds> (retryAt - now).count()));
            now = retryAt;
        }
        return waits;
    }
}

TEST (ReconnectBackOffTest, FailuresInARowDoubleTheWaitUpToTheBound)
{
    ReconnectBackOff backOff;
    auto now = Clock::now();
    EXPECT_EQ (waitsOfFailures (backOff, now, 8), (std::vector<int> { 100, 200, 400, 800, 1600, 3200, 5000, 5000 }));
}

TEST (ReconnectBackOffTest, AConnectionThatLastedStartsTheWaitsAgainAndAShortOneDoesNot)
{
    struct Case
    {
        milliseconds lasted;
        int nextWait;
    };
    // After four failures the next wait is 1,600 ms.
    for (const auto& c : { Case { milliseconds (0), 1600 }, Case { milliseconds (4999), 1600 },
                           Case { milliseconds (5000), 100 }, Case { milliseconds (60000), 100 } })
    {
        SCOPED_TRACE (c.lasted.count());
        ReconnectBackOff backOff;
        auto now = Clock::now();
        waitsOfFailures (backOff, now, 4);
        backOff.connected (now);
        now += c.lasted;
        EXPECT_EQ (waitsOfFailures (backOff, now, 2), (std::vector<int> { c.nextWait, c.nextWait * 2 }));
    }
}

TEST (ReconnectBackOffTest, AResetGoesBackToTheShortestWait)
{
    ReconnectBackOff backOff;
    auto now = Clock::now();
    waitsOfFailures (backOff, now, 5);
    backOff.reset();
    EXPECT_EQ (waitsOfFailures (backOff, now, 1), std::vector<int> { 100 });
}

#pragma once

// One time bound for everything a test waits for (a window, a process, a datagram). Each wait
// takes at most what is left of it, so retries cannot add up past it, and once it is over every
// wait returns at once and the test fails instead of hanging.

#include <chrono>
#include <thread>

namespace TestSupport
{
constexpr std::chrono::seconds testTimeBound{60};

// Called by the test main as each test starts; before the first call nothing is bounded.
void startTestClock();
// Milliseconds left of the running test's bound, 0 once it is over.
int millisecondsLeft();
// wanted, cut to what is left of the bound.
int boundedMilliseconds(int wanted);

// Waits for a condition that another thread or process makes true, at most timeoutMilliseconds
// and never past the test's bound; false when the time runs out.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMilliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundedMilliseconds(timeoutMilliseconds));
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}

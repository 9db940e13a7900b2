#include "TestDeadline.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace
{
// Set from the main thread between tests, read by waits on any thread. Until a test starts the
// clock (a benchmark that shares the helpers never does) there is no bound.
constexpr auto unbounded = std::chrono::steady_clock::duration::max().count();
std::atomic<std::chrono::steady_clock::rep> deadline{unbounded};
}

namespace TestSupport
{
void startTestClock()
{
    deadline.store((std::chrono::steady_clock::now() + testTimeBound).time_since_epoch().count());
}

int millisecondsLeft()
{
    if (deadline.load() == unbounded)
        return std::numeric_limits<int>::max();
    const auto end = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline.load()));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int boundedMilliseconds(int wanted)
{
    return std::max(0, std::min(wanted, millisecondsLeft()));
}
}

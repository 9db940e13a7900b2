#pragma once

#include <chrono>
#include <thread>

namespace GameFixture
{

// Waits for a condition another thread or process makes true; false when the time runs out.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMilliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}

#pragma once

#include <algorithm>
#include <chrono>

/** How long a TCP send box waits before it connects again: the first wait is short, and each
    failure in a row doubles it up to a bound, so a peer that stays away costs little. A
    connection that lasted a while before it went was no failure of the peer's: the waits start
    again from the shortest. */
class ReconnectBackOff
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int firstMilliseconds = 100;
    static constexpr int maxMilliseconds = 5000;
    /** A connection lost after being up this long starts the waits again from the shortest. */
    static constexpr auto steadyConnection = std::chrono::seconds (5);

    /** Back to the shortest wait: for a new address or port, tried at once. */
    void reset()
    {
        waitMilliseconds = firstMilliseconds;
        up = false;
    }

    void connected (Clock::time_point now)
    {
        up = true;
        connectedAt = now;
    }

    /** The attempt failed or the connection went at now: when to try again. */
    Clock::time_point retryAfterFailure (Clock::time_point now)
    {
        if (up && now - connectedAt >= steadyConnection)
            waitMilliseconds = firstMilliseconds;
        up = false;
        const auto retryAt = now + std::chrono::milliseconds (waitMilliseconds);
        waitMilliseconds = std::min (waitMilliseconds * 2, maxMilliseconds);
        return retryAt;
    }

    /** The wait the next failure brings. */
    int getWaitMilliseconds() const { return waitMilliseconds; }

private:
    int waitMilliseconds = firstMilliseconds;
    bool up = false;
    Clock::time_point connectedAt;
};

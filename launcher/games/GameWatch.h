#pragma once

#include "games/GameProcess.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** Watches the games the launcher starts for their first seconds, on a thread of its own, and
    tells the message thread of each that ended with a failure in that time. A game still running
    when its time is up is left alone, its standard error going on to the launcher's.

    watch() and the callback: message thread. The watched games: the watching thread, handed to it
    through pending (under lock). */
class GameWatch
{
public:
    /** The bundle's file name ("Blimmer.app") and how the game ended. */
    using Callback = std::function<void (const juce::String& bundleName, const GameProcess::Ending&)>;

    static constexpr int defaultWindowMs = 5000;

    explicit GameWatch (Callback onFailedEnd, int windowMs = defaultWindowMs);
    ~GameWatch();

    void watch (const juce::String& bundleName, GameProcess::Watch game);

private:
    struct Watched
    {
        juce::String bundleName;
        GameProcess::Watch game;
        std::chrono::steady_clock::time_point until;
    };

    void run();
    void wake();

    // Shared with the calls posted to the message thread, which do nothing once it has gone.
    std::shared_ptr<Callback> onFailedEnd;
    const int windowMs;
    int wakePipe[2] = { -1, -1 };
    std::mutex lock;
    std::vector<Watched> pending;
    bool stopping = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (GameWatch)
};

#pragma once

// Real X input for the launcher's window: xdotool run with the message loop turning, and waits
// for what the events did.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace XInput
{
    /** How long an effect is waited for before the test fails: a bound for a window that never
        reacts, not a guess at how long reacting takes (the waits end as soon as it has). Loaded
        machines run this suite at a fraction of their speed. */
    inline constexpr double settleMs = 30000.0;

    /** Runs xdotool with the message loop turning, so the window takes the events as they come. */
    inline ::testing::AssertionResult xdotool (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;
        juce::StringArray command { "xdotool" };
        command.addArray (arguments);
        if (! process.start (command, 0))
            return ::testing::AssertionFailure() << "xdotool did not start";
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (process.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (process.isRunning())
        {
            process.kill();
            return ::testing::AssertionFailure() << "xdotool did not finish";
        }
        if (process.getExitCode() != 0)
            return ::testing::AssertionFailure() << "xdotool " << command.joinIntoString (" ") << " failed";
        return ::testing::AssertionSuccess();
    }

    /** Turns the message loop until the events already sent have had their effect. */
    template <typename Condition>
    bool settles (Condition condition, double milliseconds = settleMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (! condition() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return condition();
    }

    inline juce::String coordinate (int value)
    {
        return juce::String (value);
    }

    inline juce::StringArray moveTo (juce::Point<int> onScreen)
    {
        return { "mousemove", "--sync", coordinate (onScreen.x), coordinate (onScreen.y) };
    }

    inline juce::StringArray clickAt (juce::Point<int> onScreen)
    {
        auto arguments = moveTo (onScreen);
        arguments.addArray ({ "click", "1" });
        return arguments;
    }
}

using namespace XInput;

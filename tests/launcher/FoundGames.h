#pragma once

// The launcher reads its game folders on a thread of its own and the list fills in on the message
// thread: a test that looks at the list first lets the message thread run until every folder is
// read.
#include "app/MainContentComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Runs the message thread until content has read every game folder, at most timeoutMs; false
    when it has not by then. */
inline bool waitForGames (const MainContentComponent& content, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (content.isFindingGames() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return ! content.isFindingGames();
}

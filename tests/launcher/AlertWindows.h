#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The messages of the warning boxes on screen with that title, as they are now.
    A box describes itself (for screen readers) as its title, ". " and its message. */
inline juce::StringArray alertMessagesShown (const juce::String& title)
{
    juce::StringArray messages;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == title && alert->isVisible())
                messages.add (alert->getDescription().fromFirstOccurrenceOf (title + ". ", false, false));
    return messages;
}

/** The same, after pending messages have run. */
inline juce::StringArray alertMessages (const juce::String& title)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return alertMessagesShown (title);
}

inline int countAlertWindows (const juce::String& title)
{
    return alertMessages (title).size();
}

/** Closes every warning box, as its button would; false if some would not close. */
inline bool closeAlertWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        bool found = false;
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            {
                found = true;
                alert->exitModalState (0);
            }
        if (! found)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return false;
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainContentComponent;

/** The "Launcher" tab: the games found beside the launcher, their details and launch settings.
    For now an empty page of the tab's size; the game list fills it. */
class GameListPanel : public juce::Component
{
public:
    explicit GameListPanel (MainContentComponent* mainContent);

    void paint (juce::Graphics&) override;

private:
    MainContentComponent& mainContent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameListPanel)
};

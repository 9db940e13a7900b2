#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainContentComponent;

/** The "Patcher" tab: listen and send port boxes and the wires between them.
    For now an empty page of the tab's size; the patch bay fills it. */
class PatcherPanel : public juce::Component
{
public:
    explicit PatcherPanel (MainContentComponent* mainContent);

    void paint (juce::Graphics&) override;

    /** Adds a send box for the game's listen port and a listen box for its send port. */
    void addGame (const juce::String& gameName, const juce::String& listenPort,
                  const juce::String& sendAddress, const juce::String& sendPort);

private:
    MainContentComponent& mainContent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatcherPanel)
};

#include "PatcherPanel.h"

#include "MainContentComponent.h"

PatcherPanel::PatcherPanel (MainContentComponent* mainContent_)
    : mainContent (*mainContent_)
{
    setSize (600, 400);
}

void PatcherPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeeece1));
}

void PatcherPanel::addGame (const juce::String&, const juce::String&, const juce::String&, const juce::String&)
{
    // The boxes arrive with the patch bay.
}

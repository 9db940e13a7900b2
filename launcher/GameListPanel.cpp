/*
 * Paints a plain page of one colour and keeps a reference to its owner.
 */
#include "GameListPanel.h"

#include "MainContentComponent.h"

GameListPanel::GameListPanel (MainContentComponent* mainContent_)
    : mainContent (*mainContent_)
{
    setSize (600, 400);
}

void GameListPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeeece1));
}

#include "PatcherPanel.h"

#include "MainContentComponent.h"

PatcherPanel::PatcherPanel (MainContentComponent* mainContent)
    : patcher (std::make_unique<Patcher> (*mainContent))
{
    patchViewport.setViewedComponent (patcher.get(), false);
    addAndMakeVisible (patchViewport);

    addListenPortButton.setButtonText ("Add Listen Port");
    addSendPortButton.setButtonText ("Add Send Port");
    for (auto* button : { &addListenPortButton, &addSendPortButton })
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }
    setSize (600, 400);
}

void PatcherPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeeece1));
    // Leaves a one-pixel dark frame around the viewport.
    g.setColour (juce::Colour (0x60000000));
    g.fillRect (7, 7, getWidth() - 14, getHeight() - 46);
}

void PatcherPanel::resized()
{
    patchViewport.setBounds (8, 8, getWidth() - 16, getHeight() - 48);
    addListenPortButton.setBounds (8, getHeight() - 32, 128, 24);
    addSendPortButton.setBounds (getWidth() - 136, getHeight() - 32, 128, 24);

    // The patch bay fills the view when the view is larger; it never shrinks.
    patcher->setSize (juce::jmax (patchViewport.getMaximumVisibleWidth(), patcher->getWidth()),
                      juce::jmax (patchViewport.getMaximumVisibleHeight(), patcher->getHeight()));
}

void PatcherPanel::buttonClicked (juce::Button* button)
{
    if (button == &addListenPortButton)
        patcher->addListenPort ({}, {});
    else if (button == &addSendPortButton)
        patcher->addSendPort ({}, {}, {});
}

void PatcherPanel::addGame (const juce::String& gameName, const juce::String& listenPort,
                            const juce::String&, const juce::String& sendPort)
{
    patcher->addSendPort (gameName, "127.0.0.1", listenPort);
    patcher->addListenPort (gameName, sendPort);
}

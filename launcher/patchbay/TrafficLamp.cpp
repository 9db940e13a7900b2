/*
 * A flash sets the level to full and restarts a timer; its ticks lower the level and ask the owner
 * to repaint, and paint() uses the level as the disc's opacity.
 */
#include "patchbay/TrafficLamp.h"

namespace
{
    // Five steps of 30 ms: dark again 150 ms after the last flash.
    constexpr int fadeStepMilliseconds = 30;
    constexpr float fadeStep = 0.2f;
    const juce::Colour lit (0xff30e860);
}

TrafficLamp::TrafficLamp (juce::Component& owner_, juce::Rectangle<float> area_)
    : owner (owner_), area (area_)
{
}

TrafficLamp::~TrafficLamp()
{
    stopTimer();
}

void TrafficLamp::flash()
{
    level = 1.0f;
    owner.repaint (area.getSmallestIntegerContainer().expanded (1));
    startTimer (fadeStepMilliseconds);
}

void TrafficLamp::timerCallback()
{
    level = juce::jmax (0.0f, level - fadeStep);
    if (level <= 0.0f)
        stopTimer();
    // Asked for at level 0 too, so that the last faint disc is wiped off.
    owner.repaint (area.getSmallestIntegerContainer().expanded (1));
}

void TrafficLamp::paint (juce::Graphics& g) const
{
    if (level <= 0.0f)
        return;
    g.setColour (lit.withAlpha (level));
    g.fillEllipse (area);
}

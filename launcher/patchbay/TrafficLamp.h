#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A jack's activity light: flash() lights it and it fades out within about 150 ms, repainting
    only its own small area of the box it sits on. Message thread only. */
class TrafficLamp : private juce::Timer
{
public:
    TrafficLamp (juce::Component& owner, juce::Rectangle<float> area);
    ~TrafficLamp() override;

    void flash();
    bool isLit() const { return level > 0.0f; }

    /** Draws the lamp when it is lit; nothing otherwise, so an idle jack looks as it always did. */
    void paint (juce::Graphics&) const;

private:
    void timerCallback() override;

    juce::Component& owner;
    juce::Rectangle<float> area;
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (TrafficLamp)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace LauncherLabels
{
    /** The launcher's fixed labels: not editable, and should an editor ever open in one, black
        text on a clear background. */
    inline void setUp (juce::Label& label, const juce::Font& font, juce::Justification justification)
    {
        label.setFont (font);
        label.setJustificationType (justification);
        label.setEditable (false, false, false);
        label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
        label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    }
}

/*
 * Sets up a centred label that edits in place and hands right clicks to its parent box.
 */
#include "patchbay/PortLabel.h"

PortLabel::PortLabel (const juce::String& componentName, const juce::String& text, bool bold)
    : juce::Label (componentName, text)
{
    setFont (juce::Font (15.0f, bold ? juce::Font::bold : juce::Font::plain));
    setJustificationType (juce::Justification::centred);
    setEditable (true, true, false);
    // The in-place editor shows black text straight on the box.
    setColour (juce::TextEditor::textColourId, juce::Colours::black);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

void PortLabel::mouseDown (const juce::MouseEvent& e)
{
    // The event is converted to the box's coordinates because the box compares the position with
    // its jack's area.
    if (auto* box = getParentComponent(); box != nullptr && e.mods.isPopupMenu())
        box->mouseDown (e.getEventRelativeTo (box));
    else
        juce::Label::mouseDown (e);
}

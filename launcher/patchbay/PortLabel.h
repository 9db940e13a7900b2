#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One line of a Patcher box: centred text that a single or double click edits in place. An edit
    is kept when the editor loses focus, since leaving a box should not throw away a typed port. */
class PortLabel : public juce::Label
{
public:
    PortLabel (const juce::String& componentName, const juce::String& text, bool bold);

    /** A right click goes to the box, which offers its menu; any other click edits as usual. */
    void mouseDown (const juce::MouseEvent&) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortLabel)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The dialog window of the JuceHelperStuff dialogs: owns its content and deletes itself on close
    when made for a non-modal dialog, and only hides itself otherwise. */
class TempDialogWindow : public juce::DialogWindow
{
public:
    TempDialogWindow (const juce::String& title, juce::Component* content,
                      juce::Component* centreAround, juce::Colour background,
                      bool escapeKeyCloses, bool resizable, bool cornerResizer,
                      bool deleteWhenClosed);

    void closeButtonPressed() override;

private:
    const bool deleteWhenClosed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempDialogWindow)
};

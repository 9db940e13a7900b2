#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The "Command Line" tab of the game list: free arguments for the game. Every edit sends a
    change message; the setter changes the shown text silently. */
class CommandLineSettingsComponent : public juce::Component,
                                     public juce::ChangeBroadcaster,
                                     private juce::TextEditor::Listener
{
public:
    CommandLineSettingsComponent();
    ~CommandLineSettingsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String getCommandLineArgs() const { return argumentsEditor.getText(); }
    void setCommandLineArgs (const juce::String& text);

private:
    void textEditorTextChanged (juce::TextEditor&) override;

    juce::Label argumentsLabel { "argumentsLabel", "Command Line Arguments:" };
    juce::TextEditor argumentsEditor { "new text editor" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandLineSettingsComponent)
};

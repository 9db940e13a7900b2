/*
 * Shows a label beside a text editor and turns each edit into a change message. The editor is the
 * only store of the arguments, so the getter always gives what is on screen.
 */
#include "games/CommandLineSettingsComponent.h"

#include "app/LauncherLabels.h"

CommandLineSettingsComponent::CommandLineSettingsComponent()
{
    LauncherLabels::setUp (argumentsLabel, juce::Font (15.0f, juce::Font::plain), juce::Justification::centredLeft);
    addAndMakeVisible (argumentsLabel);

    argumentsEditor.setMultiLine (true, true);
    // Long text wraps, but the Return key puts no line break into the arguments.
    argumentsEditor.setReturnKeyStartsNewLine (false);
    argumentsEditor.setReadOnly (false);
    argumentsEditor.setScrollbarsShown (true);
    argumentsEditor.setCaretVisible (true);
    argumentsEditor.setPopupMenuEnabled (true);
    argumentsEditor.addListener (this);
    addAndMakeVisible (argumentsEditor);

    setSize (600, 400);
}

CommandLineSettingsComponent::~CommandLineSettingsComponent()
{
    argumentsEditor.removeListener (this);
}

void CommandLineSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeeece1));
}

void CommandLineSettingsComponent::resized()
{
    argumentsLabel.setBounds (8, 8, 183, 24);
    argumentsEditor.setBounds (192, 8, getWidth() - 200, getHeight() - 16);
}

void CommandLineSettingsComponent::setCommandLineArgs (const juce::String& text)
{
    // With false the editor does not call textEditorTextChanged, so filling in a game's arguments
    // does not look like an edit.
    argumentsEditor.setText (text, false);
}

void CommandLineSettingsComponent::textEditorTextChanged (juce::TextEditor&)
{
    // Delivered later, and several quick edits may arrive as one message, so a listener has to
    // read the current text.
    sendChangeMessage();
}

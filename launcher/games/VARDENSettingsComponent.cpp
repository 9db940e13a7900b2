/*
 * Shows three text fields and a tick box, and holds their values in the controls themselves, as
 * typed and unchecked. User edits and clicks arrive through the listener callbacks and leave as
 * one kind of change message that carries no values, so a listener reads them back through the
 * getters. The setters bypass that path.
 */
#include "games/VARDENSettingsComponent.h"

#include "app/LauncherLabels.h"

VARDENSettingsComponent::VARDENSettingsComponent()
{
    for (auto* label : { &listenPortLabel, &sendAddressLabel, &sendPortLabel })
    {
        LauncherLabels::setUp (*label, juce::Font (15.0f, juce::Font::plain), juce::Justification::centredLeft);
        addAndMakeVisible (*label);
    }

    const std::pair<juce::TextEditor*, const char*> editors[] = {
        { &listenPortEditor, "5678" }, { &sendAddressEditor, "127.0.0.1" }, { &sendPortEditor, "10001" }
    };
    for (const auto& [editor, text] : editors)
    {
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (false);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (true);
        editor->setPopupMenuEnabled (true);
        editor->setText (text, false);
        editor->addListener (this);
        addAndMakeVisible (*editor);
    }

    addToPatcherButton.setName ("addToPatcherButton");
    addToPatcherButton.addListener (this);
    addAndMakeVisible (addToPatcherButton);

    // Changing the size calls resized, which places the controls, so this comes after they are set
    // up.
    setSize (600, 400);
}

VARDENSettingsComponent::~VARDENSettingsComponent()
{
    // The controls are destroyed after this body has run, so they let go of this listener first.
    addToPatcherButton.removeListener (this);
    for (auto* editor : { &listenPortEditor, &sendAddressEditor, &sendPortEditor })
        editor->removeListener (this);
}

void VARDENSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeeece1));
}

void VARDENSettingsComponent::resized()
{
    listenPortLabel.setBounds (8, 8, 88, 24);
    listenPortEditor.setBounds (96, 8, 56, 24);
    sendAddressLabel.setBounds (8, 40, 104, 24);
    sendAddressEditor.setBounds (112, 40, 96, 24);
    sendPortLabel.setBounds (216, 40, 80, 24);
    sendPortEditor.setBounds (296, 40, 56, 24);
    // Kept 8 from the right edge: at a width of 600 it runs from 433 to 592.
    addToPatcherButton.setBounds (getWidth() - 167, 8, 159, 24);
}

void VARDENSettingsComponent::setListenPort (const juce::String& text)
{
    // The false stops the editor from calling textEditorTextChanged, so filling in stored values
    // does not look like an edit.
    listenPortEditor.setText (text, false);
}

void VARDENSettingsComponent::setSendAddress (const juce::String& text)
{
    sendAddressEditor.setText (text, false);
}

void VARDENSettingsComponent::setSendPort (const juce::String& text)
{
    sendPortEditor.setText (text, false);
}

void VARDENSettingsComponent::setAddPortsToPatcher (bool add)
{
    addToPatcherButton.setToggleState (add, juce::dontSendNotification);
}

void VARDENSettingsComponent::textEditorTextChanged (juce::TextEditor&)
{
    // Change messages are delivered later and merged, so several quick keystrokes may reach a
    // listener as one.
    sendChangeMessage();
}

void VARDENSettingsComponent::buttonClicked (juce::Button*)
{
    sendChangeMessage();
}

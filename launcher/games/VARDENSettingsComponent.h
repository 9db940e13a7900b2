#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The "OSC Settings" tab of the game list: the game's listen port, send address and send port,
    and whether launching adds the game's ports to the Patcher. Every edit and every click of the
    tick box sends a change message; the setters change the shown values silently. */
class VARDENSettingsComponent : public juce::Component,
                                public juce::ChangeBroadcaster,
                                private juce::TextEditor::Listener,
                                private juce::Button::Listener
{
public:
    VARDENSettingsComponent();
    ~VARDENSettingsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String getListenPort() const { return listenPortEditor.getText(); }
    juce::String getSendAddress() const { return sendAddressEditor.getText(); }
    juce::String getSendPort() const { return sendPortEditor.getText(); }
    bool getAddPortsToPatcher() const { return addToPatcherButton.getToggleState(); }

    void setListenPort (const juce::String& text);
    void setSendAddress (const juce::String& text);
    void setSendPort (const juce::String& text);
    void setAddPortsToPatcher (bool add);

private:
    void textEditorTextChanged (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;

    juce::Label listenPortLabel { "listenPortLabel", "Listen Port:" };
    juce::TextEditor listenPortEditor { "listenPortEditor" };
    juce::Label sendAddressLabel { "sendAddressLabel", "Send Address:" };
    juce::TextEditor sendAddressEditor { "sendAddressEditor" };
    juce::Label sendPortLabel { "sendPortLabel", "Send Port:" };
    juce::TextEditor sendPortEditor { "sendPortEditor" };
    juce::ToggleButton addToPatcherButton { "Add ports to Patcher" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VARDENSettingsComponent)
};

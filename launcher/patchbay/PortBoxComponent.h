#pragma once

#include "patchbay/PortLabel.h"
#include "patchbay/TrafficLamp.h"

#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <vector>

class Patcher;

/** What listen and send boxes share: the engine port they stand for, their editable name and
    port lines, a jack with its traffic lamp, the tag telling their kind, and the mouse: a press on
    the jack starts the wiring gesture, a right click elsewhere opens the box's menu, and every
    drag and release goes on to the Patcher's gesture. Each box tells its listeners (the Patcher)
    when an edit is committed. Message thread only. */
class PortBoxComponent : public juce::Component,
                         public juce::ChangeBroadcaster,
                         public juce::Label::Listener
{
public:
    /** The engine port this box stands for. */
    PatchBay::Id getId() const { return id; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void labelTextChanged (juce::Label*) override;

    juce::String getGameName() const { return gameLabel.getText(); }
    /** The number the port text starts with, or 0 when it starts with none. */
    int getPort() const { return portLabel.getText().getIntValue(); }
    /** The port as typed. */
    juce::String getPortText() const { return portLabel.getText(); }
    /** Shows a name the engine was given elsewhere; tells no listener. */
    void setGameNameText (const juce::String& text) { gameLabel.setText (text, juce::dontSendNotification); }
    /** Puts back a port text, as when an edit is refused; tells no listener. */
    void setPortText (const juce::String& text) { portLabel.setText (text, juce::dontSendNotification); }
    /** Whether the user is typing a port now. */
    bool isEditingPort() const { return portLabel.isBeingEdited(); }

    void flashLamp() { lamp.flash(); }
    bool isLampLit() const { return lamp.isLit(); }
    int getDatagramsPerSecond() const { return perSecond; }

    /** What kind of port this is, as a small tag in the box's corner; empty for plain UDP. */
    void setKind (const juce::String& tag);
    juce::String getKind() const { return kind; }

    /** Both kinds of box draw the same way: a jack half covered by a rounded body. A box that is
        not working gets a red outline. */
    static void paintPortBox (juce::Graphics&, juce::Rectangle<float> jack, juce::Rectangle<float> body,
                              bool working = true);
    /** A box's kind ("TCP", "multicast") as a small badge whose top right corner is topRight. */
    static void paintTag (juce::Graphics&, const juce::String& text, juce::Point<float> topRight);
    /** How wide paintTag draws the text's badge. */
    static int getTagWidth (const juce::String& text);
    /** Keeps a box's name clear of its tag (ending at tagRight), centred in what is left of its line. */
    static void keepNameClearOfTag (juce::Label& name, int tagRight, const juce::String& tag);
    /** The small traffic figures in a box's corner. */
    static void paintTrafficText (juce::Graphics&, const juce::String& text, juce::Rectangle<int> area,
                                  juce::Justification, bool warning);

protected:
    /** tagEnd is where the tag ends, inside the body's rounded corner. */
    PortBoxComponent (PatchBay::Id id, const juce::String& gameName, const juce::String& port,
                      juce::Rectangle<float> lampArea, int tagEnd);

    /** Shows the box's lines, each later one in front where they overlap, and listens to their edits. */
    void showLabels (std::initializer_list<PortLabel*> lines);
    /** The labels cover the box, so they carry its tooltip. */
    void setTooltipOfLabels (const juce::String& text);

    /** Whether a mouse-down here, in box coordinates, is on the visible half of the jack. */
    virtual bool isPressOnJack (juce::Point<int> position) const = 0;
    /** A press on the jack: what the wiring gesture does with it depends on the box's side. */
    virtual void pressJack (Patcher&) = 0;
    virtual void showMenu (Patcher&) = 0;

    PortLabel gameLabel;
    PortLabel portLabel;
    TrafficLamp lamp;
    int perSecond = 0;
    juce::String kind;

private:
    const PatchBay::Id id;
    const int tagEnd;
    std::vector<PortLabel*> labels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortBoxComponent)
};

#pragma once

#include "patchbay/PortLabel.h"
#include "patchbay/TrafficLamp.h"

#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

/** A send box of the Patcher (140 x 64): the game's name and the destination's address and port,
    all editable, with the jack on its left edge where wires end. It tells its listeners (the
    Patcher) when an edit is committed. */
class SendPortComponent : public juce::Component,
                          public juce::ChangeBroadcaster,
                          public juce::Label::Listener
{
public:
    SendPortComponent (PatchBay::Id id, const juce::String& gameName, const juce::String& address, const juce::String& port);

    /** The engine port this box stands for. */
    PatchBay::Id getId() const { return id; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void labelTextChanged (juce::Label*) override;

    juce::String getGameName() const { return gameLabel.getText(); }
    /** The address text as typed; it is resolved on every send. */
    juce::String getAddress() const { return addressLabel.getText(); }
    /** The number the port text starts with, or 0 when it starts with none. */
    int getPort() const { return portLabel.getText().getIntValue(); }
    /** The port as typed. */
    juce::String getPortText() const { return portLabel.getText(); }
    /** Puts back a port text, as when an edit is refused; tells no listener. */
    void setPortText (const juce::String& text) { portLabel.setText (text, juce::dontSendNotification); }

    /** Datagrams per second sent here and sends that failed since the start; each shown when
        not zero. The jack's lamp flashes. */
    void setTraffic (int datagramsPerSecond, std::uint64_t failedSends);
    void flashLamp() { lamp.flash(); }
    bool isLampLit() const { return lamp.isLit(); }
    int getDatagramsPerSecond() const { return perSecond; }
    std::uint64_t getFailedSends() const { return failed; }

    /** Puts back an address text, as when blanks around it are dropped; tells no listener. */
    void setAddressText (const juce::String& text) { addressLabel.setText (text, juce::dontSendNotification); }

    /** Shows why the destination cannot be sent to (empty while it can): a red outline, and the
        reason whole as the tooltip. Returns whether the reason changed. */
    bool setProblem (const juce::String& reason);
    juce::String getProblem() const { return problem; }

    /** What kind of destination this is, as a small tag in the box's corner ("TCP", "TCP·SLIP",
        "multicast", "broadcast"); empty for plain UDP to one host. */
    void setKind (const juce::String& tag);
    juce::String getKind() const { return kind; }
    /** A TCP destination whose connection is down shows "connecting" until it is up again (the
        reason is the box's problem, in its tooltip). */
    void setConnecting (bool isConnecting);
    bool isConnecting() const { return connecting; }

    /** Whether a mouse-down here, in box coordinates, is on the visible half of the jack. */
    static bool isOnJack (juce::Point<int> position);

private:
    const PatchBay::Id id;
    PortLabel gameLabel;
    PortLabel addressLabel;
    PortLabel portLabel;

    TrafficLamp lamp { *this, { 3.0f, 28.0f, 8.0f, 8.0f } };
    int perSecond = 0;
    std::uint64_t failed = 0;
    juce::String problem;
    juce::String kind;
    static constexpr int tagRight = 134;  // where the tag ends, inside the rounded corner
    bool connecting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SendPortComponent)
};

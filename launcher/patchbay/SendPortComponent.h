#pragma once

#include "patchbay/PortBoxComponent.h"

#include <cstdint>

/** A send box of the Patcher (140 x 64): the game's name and the destination's address and port,
    all editable, with the jack on its left edge where wires end. */
class SendPortComponent : public PortBoxComponent
{
public:
    SendPortComponent (PatchBay::Id id, const juce::String& gameName, const juce::String& address, const juce::String& port);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The address text as typed; it is resolved on every send. */
    juce::String getAddress() const { return addressLabel.getText(); }

    /** Datagrams per second sent here and sends that failed since the start; each shown when
        not zero. The jack's lamp flashes. */
    void setTraffic (int datagramsPerSecond, std::uint64_t failedSends);
    std::uint64_t getFailedSends() const { return failed; }

    /** Puts back an address text, as when blanks around it are dropped; tells no listener. */
    void setAddressText (const juce::String& text) { addressLabel.setText (text, juce::dontSendNotification); }

    /** Shows why the destination cannot be sent to (empty while it can): a red outline, and the
        reason whole as the tooltip. Returns whether the reason changed. */
    bool setProblem (const juce::String& reason);
    juce::String getProblem() const { return problem; }

    /** A TCP destination whose connection is down shows "connecting" until it is up again (the
        reason is the box's problem, in its tooltip). */
    void setConnecting (bool isConnecting);
    bool isConnecting() const { return connecting; }

    /** A box bound to a service found on the network shows "not found" while the service is
        gone (the reason is the box's problem, in its tooltip). */
    void setNotFound (bool isNotFound);
    bool isNotFound() const { return notFound; }

    /** Whether a mouse-down here, in box coordinates, is on the visible half of the jack. */
    static bool isOnJack (juce::Point<int> position);

private:
    bool isPressOnJack (juce::Point<int> position) const override { return isOnJack (position); }
    /** Picks up the first wire ending here, if there is one. */
    void pressJack (Patcher&) override;
    void showMenu (Patcher&) override;

    PortLabel addressLabel;
    std::uint64_t failed = 0;
    juce::String problem;
    bool connecting = false;
    bool notFound = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SendPortComponent)
};

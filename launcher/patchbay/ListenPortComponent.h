#pragma once

#include "patchbay/PortLabel.h"
#include "patchbay/TrafficLamp.h"

#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

/** A listen box of the Patcher (140 x 48): the game's name and the port the launcher receives on,
    both editable, with the jack on its right edge where wires start. It tells its listeners (the
    Patcher) when an edit is committed. */
class ListenPortComponent : public juce::Component,
                            public juce::ChangeBroadcaster,
                            public juce::Label::Listener
{
public:
    ListenPortComponent (PatchBay::Id id, const juce::String& gameName, const juce::String& port);

    /** The engine port this box stands for. */
    PatchBay::Id getId() const { return id; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void labelTextChanged (juce::Label*) override;

    juce::String getGameName() const { return gameLabel.getText(); }
    /** The number the port text starts with, or 0 when it starts with none. */
    int getPort() const { return portLabel.getText().getIntValue(); }
    /** The port as typed. */
    juce::String getPortText() const { return portLabel.getText(); }
    /** Puts back a port text, as when an edit is refused; tells no listener. */
    void setPortText (const juce::String& text) { portLabel.setText (text, juce::dontSendNotification); }

    /** Datagrams per second received here; shown when not zero. The jack's lamp flashes. */
    void setTraffic (int datagramsPerSecond);
    void flashLamp() { lamp.flash(); }
    bool isLampLit() const { return lamp.isLit(); }
    int getDatagramsPerSecond() const { return perSecond; }

    /** Shows whether the port is really received on: a port that cannot be bound gets a red
        outline. The tooltip tells why, or which port the system gave a box asking for any. */
    void setListening (bool isListening, const juce::String& tooltip);
    bool isListening() const { return listening; }

    /** Whether a mouse-down here, in box coordinates, is on the visible half of the jack. */
    static bool isOnJack (juce::Point<int> position);

    /** What kind of port this is, as a small tag in the box's corner ("TCP", "TCP·SLIP",
        "multicast"); empty for a plain UDP port. */
    void setKind (const juce::String& tag);
    juce::String getKind() const { return kind; }
    /** The clients connected to a TCP port, shown under the tag; -1 for a port that has none.
        trouble (clients dropped, frames refused) turns the count red and joins the tooltip. */
    void setClients (int count, const juce::String& trouble = {});
    juce::String getClientTrouble() const { return clientTrouble; }
    /** What the box shows of its clients ("1 client", "3 clients"); empty when it shows none. */
    juce::String getClientsText() const;

    /** Makes this a "Replay" box: the capture file's name where the port was, not editable. */
    void showReplay (const juce::File& file);
    bool isReplay() const { return replayFile != juce::File(); }
    const juce::File& getReplayFile() const { return replayFile; }

    /** Shows a recording under way: a red mark, the time it has run, and the datagrams it had to
        drop (when there are any). */
    void setRecording (bool isRecording, double seconds = 0.0, std::uint64_t dropped = 0);
    bool isRecording() const { return recording; }
    /** What the box shows of its recording ("0:07", "1:02:03, 12 dropped"); empty when none. */
    juce::String getRecordingText() const;

private:
    const PatchBay::Id id;
    PortLabel gameLabel;
    PortLabel portLabel;
    bool listening = true;

    TrafficLamp lamp { *this, { 129.0f, 20.0f, 8.0f, 8.0f } };
    int perSecond = 0;

    juce::String kind;
    static constexpr int tagRight = 122;  // where the tag ends, inside the rounded corner
    int clients = -1;
    juce::String clientTrouble;
    juce::String listenTooltip;
    void applyTooltip();

    juce::File replayFile;
    bool recording = false;
    int recordedSeconds = 0;
    std::uint64_t recordingDropped = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListenPortComponent)
};

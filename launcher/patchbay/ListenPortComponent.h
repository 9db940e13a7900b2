#pragma once

#include "patchbay/PortBoxComponent.h"

#include <cstdint>

/** A listen box of the Patcher (140 x 48): the game's name and the port the launcher receives on,
    both editable, with the jack on its right edge where wires start. */
class ListenPortComponent : public PortBoxComponent
{
public:
    ListenPortComponent (PatchBay::Id id, const juce::String& gameName, const juce::String& port);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Datagrams per second received here; shown when not zero. The jack's lamp flashes. */
    void setTraffic (int datagramsPerSecond);

    /** Shows whether the port is really received on: a port that cannot be bound gets a red
        outline. The tooltip tells why, or which port the system gave a box asking for any. */
    void setListening (bool isListening, const juce::String& tooltip);
    bool isListening() const { return listening; }

    /** Whether a mouse-down here, in box coordinates, is on the visible half of the jack. */
    static bool isOnJack (juce::Point<int> position);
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
    bool isPressOnJack (juce::Point<int> position) const override { return isOnJack (position); }
    /** Starts a new wire here. */
    void pressJack (Patcher&) override;
    void showMenu (Patcher&) override;

    bool listening = true;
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

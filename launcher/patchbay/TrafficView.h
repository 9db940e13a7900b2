#pragma once

#include "patchbay/MessageMonitor.h"
#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class Patcher;

/** What the Patcher shows of the traffic: each box's rate and lamp, each send box's failures and
    problem, the wires lit while they carry datagrams, the recordings under way, and the message
    monitors of listen boxes. It reads the engine's counters ten times a second. Message thread
    only. */
class TrafficView
{
public:
    explicit TrafficView (Patcher& patcher);
    ~TrafficView();

    /** Reads the engine's counters and shows what changed: rates, failures, lamps and lit wires,
        recordings and the boxes' kinds. */
    void update();

    /** Whether the wire carried a datagram in the last second. */
    bool isWireBusy (PatchBay::Id wire) const;

    /** Records what arrives on a listen box to file; false with a message for the user. */
    /** existing says what becomes of a file already there: the window's file chooser has asked
        the user before replacing one. */
    bool startRecording (PatchBay::Id listen, const juce::File& file, juce::String& error,
                         CaptureRecorder::Existing existing = CaptureRecorder::Existing::refuse);
    void stopRecording (PatchBay::Id listen);

    /** Opens the message monitor of a listen box, or brings it to the front. */
    MessageMonitor* openMonitor (PatchBay::Id listen);
    void closeMonitor (PatchBay::Id listen);
    MessageMonitor* getMonitor (PatchBay::Id listen) const;

private:
    struct RateWindow
    {
        /** Adds a reading of a running total; returns the count per second over the last second. */
        int add (double milliseconds, std::uint64_t total);
        std::vector<std::pair<double, std::uint64_t>> readings;
    };
    struct WireSeen
    {
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        double lastActive = -1.0e9;
        bool busy = false;
    };
    struct BoxSeen
    {
        RateWindow rate;
        std::uint64_t total = 0;
        std::uint64_t failed = 0;
    };
    // What each send box got from its wires since the last reading, by send port id.
    using SendDeltas = std::map<PatchBay::Id, PatchBay::Traffic>;
    void updateListenTraffic (double now);
    SendDeltas updateWireTraffic (double now);
    void showWireBusy (PatchBay::Id wireId, WireSeen& seen, bool busy);
    void updateSendTraffic (double now, const SendDeltas& toSends);
    void updateRecordings (double now);

    Patcher& patcher;
    PatchBay& patchBay;

    // As last read from the engine's counters.
    std::map<PatchBay::Id, BoxSeen> listenSeen;  // by listen port id
    std::map<PatchBay::Id, BoxSeen> sendSeen;    // by send port id
    std::map<PatchBay::Id, WireSeen> wiresSeen;  // by wire id

    std::map<PatchBay::Id, double> recordingsStarted;  // by listen port id, in ms
    std::map<PatchBay::Id, std::unique_ptr<MessageMonitor::Window>> monitors;  // by listen port id

    struct Timer : juce::Timer
    {
        explicit Timer (TrafficView& owner_) : owner (owner_) {}
        void timerCallback() override { owner.update(); }
        TrafficView& owner;
    };
    Timer timer { *this };

    JUCE_DECLARE_NON_COPYABLE (TrafficView)
};

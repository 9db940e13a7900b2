#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/WireFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Patcher;

/** The wiring gesture, driven by the boxes' mouse handlers: a wire is dragged out of a listen
    box's jack, or picked up at a send box's jack, and plugged into the send jack it is released
    on. A wire carried to another jack keeps its route and mute; one released elsewhere is gone.
    Positions are in the Patcher. Message thread only. */
class WiringGesture
{
public:
    explicit WiringGesture (Patcher& patcher);

    /** A new wire from this listen box's jack. */
    void start (PatchBay::Id listen);
    /** Picks up the first wire ending at this send box (in the order of the listen boxes, then
        wiring order): it is no longer drawn, and leaves the engine when the gesture ends. Nothing
        is dragged when the box has no wire. */
    void pickUp (PatchBay::Id send);
    void dragTo (juce::Point<int> position);
    void release (juce::Point<int> position);

    bool isDragging() const { return from != PatchBay::noId; }
    /** The listen box the dragged wire comes from, or noId. */
    PatchBay::Id getFrom() const { return from; }
    /** The send box the dragged wire was picked up at, or noId when it started at a listen jack. */
    PatchBay::Id getPickedUpAt() const { return pickedUpAt; }
    /** The engine wire picked up, which is not drawn while it is carried; noId when there is none. */
    PatchBay::Id getPickedUpWire() const { return pickedUpWire; }
    const juce::Path& getPath() const { return path; }

private:
    /** The send box whose jack position is close enough to plug into, or noId. */
    PatchBay::Id sendJackAt (juce::Point<int> position) const;
    void plugInto (PatchBay::Id listen, PatchBay::Id send, bool carried);

    Patcher& patcher;
    PatchBay& patchBay;

    PatchBay::Id from = PatchBay::noId;
    juce::Path path;
    PatchBay::Id pickedUpAt = PatchBay::noId;
    PatchBay::Id pickedUpWire = PatchBay::noId;
    WireFilter::Route pickedUpRoute;
    bool pickedUpMuted = false;

    JUCE_DECLARE_NON_COPYABLE (WiringGesture)
};

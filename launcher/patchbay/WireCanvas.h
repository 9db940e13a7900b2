#pragma once

#include "forwarding/PatchBay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>

/** The Patcher's wires as drawn: the curve of each engine wire, by id, the picture of them that
    redraws copy from, and which wire a point is on. How a wire looks (lit, routed, muted) is read
    from the engine and from isBusy as it is drawn. Message thread only. */
class WireCanvas
{
public:
    /** isBusy tells whether a wire carried a datagram in the last second. */
    WireCanvas (const PatchBay& patchBay, std::function<bool (PatchBay::Id)> isBusy);

    /** The S-shaped wire from a listen jack to a send jack, leaving and entering horizontally. */
    static void buildPath (juce::Path& path, juce::Point<float> from, juce::Point<float> to);

    /** The curves of the wires to draw from now on, by wire id. */
    void setPaths (std::map<PatchBay::Id, juce::Path> paths);
    /** Stops drawing a wire (one picked up by the wiring gesture). */
    void removePath (PatchBay::Id wire);
    /** A wire's look has changed: the picture is drawn again at the next paint. */
    void invalidate() { wireLayer = {}; }
    /** The pixels a drawn wire covers with its stroke; empty for one not drawn. */
    juce::Rectangle<int> getWireArea (PatchBay::Id wire) const;

    /** The background and the wires. viewArea is the part of the Patcher in view (empty when
        there is no view); within it, at a scale of one, the cached picture is used. */
    void paint (juce::Graphics&, juce::Rectangle<int> viewArea);
    /** The wire the user is dragging, over everything else. */
    static void paintDraggedWire (juce::Graphics&, const juce::Path& path);

    /** The drawn wire within a few pixels of position (the nearest one), or noId. */
    PatchBay::Id wireAt (juce::Point<float> position) const;
    /** The handle in the middle of a drawn wire, where its menu is easy to find. */
    juce::Point<float> getWireHandle (PatchBay::Id wire) const;
    /** What a filtered or muted wire lets through, for its tooltip; empty for any other. */
    juce::String describeWire (PatchBay::Id wire) const;

private:
    static juce::PathStrokeType wireStroke();
    /** The background and every wire that reaches g's clip area. */
    void paintWires (juce::Graphics& g) const;
    void paintWire (juce::Graphics& g, PatchBay::Id id, const juce::Path& path) const;

    const PatchBay& patchBay;
    const std::function<bool (PatchBay::Id)> isBusy;

    std::map<PatchBay::Id, juce::Path> wirePaths;
    // The last answer of wireAt: the tooltip asks again and again while the pointer rests, and
    // with many wires crossing there each answer measures many curves.
    mutable std::optional<std::pair<juce::Point<float>, PatchBay::Id>> lastWireAt;
    // The background and wires of the part in view (wireLayerArea), drawn once and copied by
    // every redraw there; null when a wire has changed since.
    juce::Image wireLayer;
    juce::Rectangle<int> wireLayerArea;

    JUCE_DECLARE_NON_COPYABLE (WireCanvas)
};

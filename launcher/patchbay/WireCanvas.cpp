#include "patchbay/WireCanvas.h"

#include "patchbay/PatcherColours.h"

namespace
{
    using PatcherColours::paper;
    using PatcherColours::wire;
    // A wire that carried traffic in the last second: the same hue, lit up.
    const juce::Colour busyWire (0xff7878ff);
    // A filtered wire carries a dashed line of this down its middle; a muted one is grey.
    const juce::Colour filterStripe (0xff4a4a9a);
    const juce::Colour mutedWire (0xffc4c4cc);
    // Clicks this close to a wire's curve are on the wire.
    constexpr float wireReach = 6.0f;
    constexpr float handleRadius = 5.0f;
    // The stroke reaches 4 px beyond the curve, its smoothing a little further.
    constexpr float strokeReach = 6.0f;
}

WireCanvas::WireCanvas (const PatchBay& patchBay_, std::function<bool (PatchBay::Id)> isBusy_)
    : patchBay (patchBay_), isBusy (std::move (isBusy_))
{
}

void WireCanvas::buildPath (juce::Path& path, juce::Point<float> from, juce::Point<float> to)
{
    path.clear();
    path.startNewSubPath (from);
    const float mx = (to.x - from.x) * 0.5f + from.x;
    path.cubicTo ({ mx, from.y }, { mx, to.y }, to);
}

void WireCanvas::setPaths (std::map<PatchBay::Id, juce::Path> paths)
{
    wirePaths = std::move (paths);
    wireLayer = {};
    lastWireAt.reset();
}

void WireCanvas::removePath (PatchBay::Id id)
{
    wirePaths.erase (id);
    wireLayer = {};
    lastWireAt.reset();
}

juce::Rectangle<int> WireCanvas::getWireArea (PatchBay::Id id) const
{
    const auto path = wirePaths.find (id);
    return path != wirePaths.end() ? path->second.getBounds().expanded (strokeReach).getSmallestIntegerContainer()
                                   : juce::Rectangle<int>();
}

void WireCanvas::paint (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Wires change seldom, but a lamp's flash or a rate redraws a few pixels of the Patcher many
    // times a second, and a large patch has many wires meeting at a jack: so the part of the
    // Patcher in view is drawn once into a picture, which the redraws copy from. At another
    // scale than the picture's, or outside the view, the wires are drawn directly.
    if (area.isEmpty() || ! area.contains (g.getClipBounds())
        || ! juce::approximatelyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        paintWires (g);
        return;
    }
    if (wireLayer.isNull() || wireLayerArea != area)
    {
        wireLayerArea = area;
        wireLayer = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        juce::Graphics layer (wireLayer);
        layer.setOrigin (-area.getPosition());
        paintWires (layer);
    }
    g.drawImageAt (wireLayer, area.getX(), area.getY());
}

void WireCanvas::paintDraggedWire (juce::Graphics& g, const juce::Path& path)
{
    g.setColour (wire);
    g.strokePath (path, wireStroke());
}

juce::PathStrokeType WireCanvas::wireStroke()
{
    return juce::PathStrokeType (8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

void WireCanvas::paintWires (juce::Graphics& g) const
{
    g.fillAll (paper.brighter (0.5f));
    // Only the wires that reach the area being drawn.
    const auto clip = g.getClipBounds().toFloat().expanded (strokeReach);
    for (const auto& [id, path] : wirePaths)
        if (path.getBounds().intersects (clip))
            paintWire (g, id, path);
}

void WireCanvas::paintWire (juce::Graphics& g, PatchBay::Id id, const juce::Path& path) const
{
    const auto* engineWire = patchBay.getWire (id);
    const bool muted = engineWire != nullptr && engineWire->muted;
    const bool filtered = engineWire != nullptr && ! engineWire->route.isEmpty();
    g.setColour (muted ? mutedWire : isBusy (id) ? busyWire : wire);
    g.strokePath (path, wireStroke());
    if (filtered)
    {
        // Dashes down the middle: this wire lets only some messages through.
        juce::Path dashed;
        const float dashes[] = { 7.0f, 5.0f };
        juce::PathStrokeType (2.5f).createDashedStroke (dashed, path, dashes, 2);
        g.setColour (muted ? mutedWire.darker (0.4f) : filterStripe);
        g.fillPath (dashed);
    }
    if (! filtered && ! muted)
        return;
    // A routed or muted wire gets a handle in its middle, the obvious place for its menu.
    const auto handle = path.getPointAlongPath (path.getLength() * 0.5f);
    const auto circle = juce::Rectangle<float> (handleRadius * 2.0f, handleRadius * 2.0f).withCentre (handle);
    g.setColour (muted ? mutedWire.darker (0.4f) : filterStripe);
    g.fillEllipse (circle);
    g.setColour (paper);
    g.drawEllipse (circle, 1.5f);
}

PatchBay::Id WireCanvas::wireAt (juce::Point<float> position) const
{
    if (lastWireAt && lastWireAt->first == position)
        return lastWireAt->second;
    PatchBay::Id nearest = PatchBay::noId;
    float best = wireReach;
    for (const auto& [id, path] : wirePaths)
    {
        if (! path.getBounds().expanded (wireReach).contains (position))
            continue;
        juce::Point<float> onPath;
        path.getNearestPoint (position, onPath);
        const float distance = onPath.getDistanceFrom (position);
        if (distance <= best)
        {
            best = distance;
            nearest = id;
        }
    }
    lastWireAt.emplace (position, nearest);
    return nearest;
}

juce::Point<float> WireCanvas::getWireHandle (PatchBay::Id id) const
{
    const auto found = wirePaths.find (id);
    return found != wirePaths.end() ? found->second.getPointAlongPath (found->second.getLength() * 0.5f)
                                    : juce::Point<float>();
}

juce::String WireCanvas::describeWire (PatchBay::Id id) const
{
    const auto* engineWire = patchBay.getWire (id);
    if (engineWire == nullptr)
        return {};
    juce::String text;
    if (engineWire->route.filters())
        text << "Passes only " << engineWire->route.patterns.joinIntoString (" or ");
    if (engineWire->route.rewrites())
        text << (text.isEmpty() ? "" : "; ") << engineWire->route.rewriteFrom << " becomes " << engineWire->route.rewriteTo;
    if (engineWire->muted)
        text << (text.isEmpty() ? "Muted" : " (muted)");
    return text;
}

/*
 * Carries one wire at a time from a mouse press to its release. start or pickUp sets the listen
 * box the wire comes from, dragTo redraws its curve to the pointer, and release changes the engine
 * and ends the gesture. The from id is the state they share: while it is noId, dragTo does nothing
 * and release only redraws.
 */
#include "patchbay/WiringGesture.h"

#include "patchbay/ListenPortComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherDialogs.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/SendPortComponent.h"
#include "patchbay/WireCanvas.h"

#include <cmath>
#include <cstring>

namespace
{
    // A wire released this close to a send jack (whole pixels, rounded down) is plugged into it.
    constexpr int dropDistance = 13;
}

WiringGesture::WiringGesture (Patcher& patcher_)
    : patcher (patcher_), patchBay (patcher_.getPatchBay())
{
}

void WiringGesture::start (PatchBay::Id listen)
{
    const auto* box = patcher.getListenBox (listen);
    from = box != nullptr ? listen : PatchBay::noId;
    pickedUpAt = PatchBay::noId;
    pickedUpWire = PatchBay::noId;
    if (box == nullptr)
        return;
    const auto jack = Patcher::listenJackFor (box->getPosition()).toFloat();
    // Both ends lie on the jack, so the curve has no length until the first dragTo.
    WireCanvas::buildPath (path, jack, jack);
}

void WiringGesture::pickUp (PatchBay::Id send)
{
    // Cleared before the search, so that a box without wires leaves no drag under way.
    from = PatchBay::noId;
    pickedUpAt = PatchBay::noId;
    pickedUpWire = PatchBay::noId;
    const auto* sendBox = patcher.getSendBox (send);
    if (sendBox == nullptr)
        return;
    for (const auto* listenBox : patcher.getListenBoxes())
        for (const auto wire : patcher.getWires (listenBox->getId()))
        {
            // Dereferenced unchecked: each wire id the Patcher lists must still exist in the
            // engine.
            const auto& engineWire = *patchBay.getWire (wire);
            if (engineWire.send != send)
                continue;
            // The wire is off the drawing; it leaves the engine when the drop decides where it goes.
            pickedUpWire = wire;
            // Route and mute are copied now because release removes this wire before plugInto
            // makes its successor.
            pickedUpRoute = engineWire.route;
            pickedUpMuted = engineWire.muted;
            patcher.getCanvas().removePath (wire);
            patcher.repaint();
            from = listenBox->getId();
            pickedUpAt = send;
            dragTo (Patcher::sendJackFor (sendBox->getPosition()));
            return;
        }
}

void WiringGesture::dragTo (juce::Point<int> position)
{
    const auto* listenBox = patcher.getListenBox (from);
    if (listenBox == nullptr)
        return;
    WireCanvas::buildPath (path, Patcher::listenJackFor (listenBox->getPosition()).toFloat(), position.toFloat());
    patcher.repaint();
}

void WiringGesture::release (juce::Point<int> position)
{
    if (from != PatchBay::noId)
    {
        // Exactly the wire that was picked up goes, whatever other wires share its ports.
        const bool carried = pickedUpWire != PatchBay::noId;
        // Removal comes before the jack is looked up, so a wire dropped on empty space is gone,
        // and one dropped back on its own jack is made anew with its old route and mute.
        if (carried)
            patchBay.removeWire (pickedUpWire);
        pickedUpWire = PatchBay::noId;
        if (const auto send = sendJackAt (position); send != PatchBay::noId)
            plugInto (from, send, carried);
        from = PatchBay::noId;
        pickedUpAt = PatchBay::noId;
    }
    // Runs even when nothing was dragged; the curves are rebuilt from the wires as they now stand,
    // which also covers the one pickUp took off the canvas.
    patcher.rebuildPaths();
    patcher.repaint();
}

PatchBay::Id WiringGesture::sendJackAt (juce::Point<int> position) const
{
    for (const auto* target : patcher.getSendBoxes())
    {
        const auto offset = Patcher::sendJackFor (target->getPosition()) - position;
        // Rounding down lets in anything nearer than 14 pixels: an offset of (9, 10) is 13.45 away
        // and counts as 13, while (10, 10) is 14.14 away and misses. Where two jacks are in reach,
        // the first in the Patcher's order wins, not the nearer.
        const auto distance = static_cast<int> (std::floor (std::hypot (static_cast<double> (offset.x),
                                                                        static_cast<double> (offset.y))));
        if (distance <= dropDistance)
            return target->getId();
    }
    return PatchBay::noId;
}

void WiringGesture::plugInto (PatchBay::Id listen, PatchBay::Id send, bool carried)
{
    // The engine starts a replay source on its first wire: once the wire has the route it carries.
    const PatchBay::ReplayStartHold replayWaits (patchBay);
    const auto made = patchBay.addWire (listen, send);
    if (made == PatchBay::noId)
    {
        PatcherDialogs::warn ("Cannot connect port",
                              "No socket to send with: " + juce::String (std::strerror (patchBay.getLastError())) + ".");
        return;
    }
    if (carried)
    {
        // Both calls must stay inside this function, because the hold above ends when it returns.
        patchBay.setWireRoute (made, pickedUpRoute);
        patchBay.setWireMuted (made, pickedUpMuted);
    }
}

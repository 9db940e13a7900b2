/*
 * Turns the patch bay's running counters into what the Patcher shows: lamps, rates, busy wires,
 * send errors and recording times. Each update() compares the counters with those seen on the pass
 * before, which are kept by id in maps that are rebuilt every time, so entries of removed boxes
 * and wires drop out. Wires are read before send boxes, whose totals are summed from the wires'
 * increases. It also owns the message monitor windows, at most one for each listen box, and
 * records when each recording was started here.
 */
#include "patchbay/TrafficView.h"

#include "patchbay/BoxTags.h"
#include "patchbay/FoundOnNetwork.h"
#include "patchbay/ListenPortComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherDialogs.h"
#include "patchbay/SendPortComponent.h"
#include "patchbay/WireCanvas.h"

#include <cmath>

namespace
{
    constexpr int trafficMilliseconds = 100;
    // Serves twice: as the span over which rates are measured, and as the time a wire stays busy
    // after its last send.
    constexpr double busyMilliseconds = 1000.0;
}

TrafficView::TrafficView (Patcher& patcher_)
    : patcher (patcher_), patchBay (patcher_.getPatchBay())
{
    timer.startTimer (trafficMilliseconds);
}

TrafficView::~TrafficView()
{
    timer.stopTimer();
    // Each monitor reads a queue its port owns; the monitors go first.
    for (const auto& [listen, window] : monitors)
        patchBay.stopMonitoring (listen);
    monitors.clear();
}

bool TrafficView::isWireBusy (PatchBay::Id wire) const
{
    const auto seen = wiresSeen.find (wire);
    return seen != wiresSeen.end() && seen->second.busy;
}

int TrafficView::RateWindow::add (double milliseconds, std::uint64_t total)
{
    // total must not fall from one call to the next, as the difference below is unsigned.
    readings.emplace_back (milliseconds, total);
    // Keep the newest reading at least a second old, to measure over a whole second.
    while (readings.size() > 2 && milliseconds - readings[1].first >= busyMilliseconds)
        readings.erase (readings.begin());
    const auto& [since, then] = readings.front();
    const double elapsed = milliseconds - since;
    if (elapsed <= 0.0)
        return 0;
    // Dividing by at least a second keeps a young window from exaggerating: 10 datagrams in the
    // first 200 ms show as 10/s, not 50/s. With readings every 100 ms, the one at 1100 ms drops
    // the one at 0 and measures from 100.
    return static_cast<int> (std::lround (static_cast<double> (total - then) * 1000.0 / juce::jmax (elapsed, busyMilliseconds)));
}

void TrafficView::update()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    updateListenTraffic (now);
    // The wires' pass runs first, as its deltas are the argument; it also replaces wiresSeen, so
    // it must run just once per update or the increases would be lost.
    updateSendTraffic (now, updateWireTraffic (now));
    updateRecordings (now);
    // Boxes added, moved or removed since: served, advertised and followed as they are now.
    patcher.getNetwork().update();
    BoxTags::show (patcher);
}

void TrafficView::updateListenTraffic (double now)
{
    std::map<PatchBay::Id, BoxSeen> listenNow;
    for (auto* box : patcher.getListenBoxes())
    {
        // The history moves over to the new map; a box not seen before gets a fresh entry from
        // operator[].
        auto& seen = listenNow[box->getId()] = std::move (listenSeen[box->getId()]);
        const auto received = patchBay.getReceived (box->getId());
        if (received != seen.total)
            box->flashLamp();
        seen.total = received;
        box->setTraffic (seen.rate.add (now, received));
    }
    // Whatever was not moved over belongs to boxes that are gone, and is dropped here.
    listenSeen = std::move (listenNow);
}

TrafficView::SendDeltas TrafficView::updateWireTraffic (double now)
{
    // A wire is known by its id, so one that was removed and made again starts from nothing.
    std::map<PatchBay::Id, WireSeen> wiresNow;
    SendDeltas toSends;
    for (const auto* box : patcher.getListenBoxes())
    {
        const auto* port = patchBay.getListenPort (box->getId());
        if (port == nullptr)
            continue;
        for (const auto wireId : port->wires)
        {
            const auto traffic = patchBay.getWireTraffic (wireId);
            const auto before = wiresSeen.find (wireId);
            WireSeen seen = before != wiresSeen.end() ? before->second : WireSeen {};
            // Wires from several listen boxes may end at the same send box, so their increases add
            // up under its id.
            auto& delta = toSends[patchBay.getWire (wireId)->send];
            // jmin keeps the unsigned difference from wrapping if a counter went back: from 40 to
            // 47 adds 7, while from 40 to 5 adds 0 and counting goes on from 5.
            delta.sent += traffic.sent - juce::jmin (seen.sent, traffic.sent);
            delta.failed += traffic.failed - juce::jmin (seen.failed, traffic.failed);
            if (traffic.sent > seen.sent)
                seen.lastActive = now;
            seen.sent = traffic.sent;
            seen.failed = traffic.failed;
            // showWireBusy changes seen.busy, so it must come before seen is copied into wiresNow.
            showWireBusy (wireId, seen, now - seen.lastActive < busyMilliseconds);
            wiresNow[wireId] = seen;
        }
    }
    // Repaints asked for above are carried out later, when isWireBusy already answers from this
    // new map.
    wiresSeen = std::move (wiresNow);
    return toSends;
}

void TrafficView::showWireBusy (PatchBay::Id wireId, WireSeen& seen, bool busy)
{
    if (seen.busy == busy)
        return;
    seen.busy = busy;
    // Only the wire's own area is drawn again.
    if (const auto area = patcher.getCanvas().getWireArea (wireId); ! area.isEmpty())
    {
        patcher.getCanvas().invalidate();
        patcher.repaint (area);
    }
}

void TrafficView::updateSendTraffic (double now, const SendDeltas& toSends)
{
    std::map<PatchBay::Id, BoxSeen> sendNow;
    for (auto* box : patcher.getSendBoxes())
    {
        auto& seen = sendNow[box->getId()] = std::move (sendSeen[box->getId()]);
        if (const auto found = toSends.find (box->getId()); found != toSends.end())
        {
            // The box's total is its own sum of increases, so it does not shrink when a wire is
            // removed: after 30 and 20 over two wires it stays 50 when one of them goes.
            seen.total += found->second.sent;
            seen.failed += found->second.failed;
            if (found->second.sent > 0 || found->second.failed > 0)
                box->flashLamp();
        }
        box->setTraffic (seen.rate.add (now, seen.total), seen.failed);
        // Failed sends alone do not say why; the reason is told once, as it comes.
        const auto problem = patchBay.describeSendError (box->getId());
        // setProblem must come first in the condition, since it also has to clear a reason that
        // has passed; only a new, non-empty reason is logged.
        if (box->setProblem (problem) && problem.isNotEmpty())
            juce::Logger::writeToLog ("VARDENLauncher: send port \"" + box->getGameName() + "\": " + problem);
    }
    sendSeen = std::move (sendNow);
}

//==============================================================================
bool TrafficView::startRecording (PatchBay::Id listen, const juce::File& file, juce::String& error, CaptureRecorder::Existing existing)
{
    if (patcher.getListenBox (listen) == nullptr)
        return false;
    if (! patchBay.startRecording (listen, file, error, existing))
        return false;
    recordingsStarted[listen] = juce::Time::getMillisecondCounterHiRes();
    // Shows the recording on the box at once instead of on the next pass.
    updateRecordings (juce::Time::getMillisecondCounterHiRes());
    return true;
}

void TrafficView::stopRecording (PatchBay::Id listen)
{
    auto* box = patcher.getListenBox (listen);
    if (box == nullptr)
        return;
    patchBay.stopRecording (listen);
    recordingsStarted.erase (listen);
    box->setRecording (false);
}

void TrafficView::updateRecordings (double now)
{
    for (auto* box : patcher.getListenBoxes())
    {
        const auto* recording = patchBay.getRecording (box->getId());
        if (recording == nullptr)
        {
            box->setRecording (false);
            continue;
        }
        if (recording->hasFailed())
        {
            PatcherDialogs::warn ("Recording stopped", recording->getError());
            // Stopped in the same pass that reports the failure, which also erases the start time
            // and resets the box's display.
            stopRecording (box->getId());
            continue;
        }
        const auto started = recordingsStarted.find (box->getId());
        // A recording without a start time noted here shows 0 seconds; one started at 12000 shows
        // 3.5 at 15500.
        const double seconds = started != recordingsStarted.end() ? (now - started->second) / 1000.0 : 0.0;
        box->setRecording (true, seconds, recording->getDropped());
    }
}

//==============================================================================
MessageMonitor* TrafficView::getMonitor (PatchBay::Id listen) const
{
    const auto found = monitors.find (listen);
    return found != monitors.end() ? &found->second->getMonitor() : nullptr;
}

MessageMonitor* TrafficView::openMonitor (PatchBay::Id listen)
{
    const auto* box = patcher.getListenBox (listen);
    if (box == nullptr)
        return nullptr;
    if (auto found = monitors.find (listen); found != monitors.end())
    {
        // A second request brings the open window forward and returns its monitor, without
        // starting monitoring again.
        found->second->toFront (true);
        return &found->second->getMonitor();
    }
    // A page in a browser reads this port's queue: it has one reader at a time.
    if (patchBay.isMonitoring (listen))
    {
        PatcherDialogs::warn ("Cannot open the monitor", "A page in a browser shows this port's messages: close its monitor there first.");
        return nullptr;
    }
    auto* queue = patchBay.startMonitoring (listen);
    if (queue == nullptr)
        return nullptr;
    // The window's callback and the message it posts may run after the Patcher is gone, so they
    // hold a SafePointer and the port's id, not this object.
    juce::Component::SafePointer<Patcher> self (&patcher);
    // The title is put together once, so later edits of the port or name do not reach an open
    // window.
    auto window = std::make_unique<MessageMonitor::Window> (
        "Monitor: port " + box->getPortText() + " (" + box->getGameName() + ")", *queue,
        [self, listen]
        {
            // Not from inside the window's own call: it is deleted on the way.
            juce::MessageManager::callAsync ([self, listen]
            {
                if (self != nullptr)
                    self->getTraffic().closeMonitor (listen);
            });
        });
    auto* monitor = &window->getMonitor();
    monitors[listen] = std::move (window);
    return monitor;
}

void TrafficView::closeMonitor (PatchBay::Id listen)
{
    const auto found = monitors.find (listen);
    // Closing twice is harmless: a second posted close finds no window and does nothing.
    if (found == monitors.end())
        return;
    // The window was built on the queue that startMonitoring returned, so it is destroyed before
    // monitoring stops.
    monitors.erase (found);
    patchBay.stopMonitoring (listen);
}

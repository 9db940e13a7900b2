/*
 * Carries each burst an input received to its taps and its wires, and on a wire through the mute,
 * the filter and the send box. The wires share one set of slots and buffers, filteredSlots and
 * filteredStorage, so each path fills them and sends from them before another wire's packets are
 * prepared. A filter's thinner may leave values for later: arm() then sets the wire's timer, and
 * its firing leads through sendHeld() back to arm(). Because timers belong to the loop thread, so
 * do filtering with a thinner, setFilter() and release().
 */
#include "forwarding/engine/Router.h"

#include <chrono>
#include <cstring>

namespace
{
    using PacketTime::wallClockMicroseconds;

    constexpr std::size_t packetRoom = static_cast<std::size_t> (Router::maxPacketSize);
}

bool Router::Input::wantsArrivalTimes() const
{
    for (const auto* tap : taps)
        if (tap->wantsArrivalTimes())
            return true;
    return false;
}

// Each block holds burstSize rooms of maxPacketSize bytes end to end. Only the receive slots are
// tied to their rooms here; a filtered slot gets its pointer per packet, since an unchanged packet
// points into the burst instead.
Router::Router (const std::atomic<bool>& counting_, EventLoop& loop_)
    : counting (counting_),
      loop (loop_),
      storage (new char[burstSize * packetRoom]),
      filteredStorage (new char[burstSize * packetRoom])
{
    for (int i = 0; i < burstSize; ++i)
    {
        slots[i].data = storage.get() + static_cast<std::size_t> (i) * packetRoom;
        slots[i].capacity = maxPacketSize;
    }
}

void Router::deliver (Input& input, const Packet* burst, int count)
{
    // Read once, so that a switch in the middle of a burst cannot count it as received but not as
    // sent.
    const bool counted = counting.load (std::memory_order_relaxed);
    if (! input.taps.empty())
    {
        const auto now = wallClockMicroseconds();
        for (auto* tap : input.taps)
            if (tap->seesBeforeWires())
                tap->take (burst, count, now);
    }
    // Counted once the early taps have them, so a reader that sees the count finds them there.
    if (counted)
        input.received.fetch_add (static_cast<std::uint64_t> (count), std::memory_order_release);
    // The state is kept from the burst as it came, whatever the wires' mutes and filters do with
    // it.
    if (keepingState.load (std::memory_order_relaxed))
        input.state.take (burst, count);

    for (auto* wire : input.wires)
        sendTo (*wire, burst, count, counted);

    if (! input.taps.empty())
    {
        const auto now = wallClockMicroseconds();
        for (auto* tap : input.taps)
            if (! tap->seesBeforeWires())
                tap->take (burst, count, now);
    }
}

/** One wire's part of a burst: its mute, its route, then the send box. */
void Router::sendTo (Wire& wire, const Packet* burst, int count, bool counted)
{
    // Leaves before the filter, so a muted wire's thinner sees none of these packets and no
    // counter moves.
    if (wire.muted)
        return;
    const Packet* passing = burst;
    int passed = count;
    if (wire.filter != nullptr)
    {
        passing = filteredSlots;
        if (auto* thinner = wire.filter->getThinner())
        {
            // The burst was read just now: its packets count as having come at once.
            const auto now = EventLoop::Clock::now();
            passed = applyFilter (*wire.filter, burst, count, &now);
            // Must come before the return for an empty result: a burst of which nothing passes may
            // still have left a value to send later.
            arm (wire, *thinner);
        }
        else
        {
            passed = applyFilter (*wire.filter, burst, count, nullptr);
        }
        // With 10 packets in and 7 passed, 3 are added.
        if (counted && passed < count)
            wire.filtered.fetch_add (static_cast<std::uint64_t> (count - passed), std::memory_order_relaxed);
        if (passed == 0)
            return;
    }
    const auto result = wire.box->send (*wire.in, passing, passed);
    if (counted)
    {
        wire.sent.fetch_add (static_cast<std::uint64_t> (result.sent), std::memory_order_relaxed);
        if (result.failed > 0)
            wire.failed.fetch_add (static_cast<std::uint64_t> (result.failed), std::memory_order_relaxed);
    }
}

/** The packet itself when it passes unchanged, else what the filter wrote in its slot of
    filteredStorage. */
int Router::applyFilter (const WireFilter& filter, const Packet* burst, int count, const ValueThinner::TimePoint* now)
{
    // Slots are filled without gaps while rooms go by the packet's own index: if the second of
    // three packets is held, the third lands in slot 1 but writes to room 2. The count must not
    // exceed burstSize.
    int passed = 0;
    for (int i = 0; i < count; ++i)
    {
        auto& slot = filteredSlots[passed];
        char* const room = filteredStorage.get() + static_cast<std::size_t> (i) * packetRoom;
        int length = 0;
        const auto outcome = now != nullptr ? filter.apply (burst[i].data, burst[i].length, room, maxPacketSize, length, *now)
                                            : filter.apply (burst[i].data, burst[i].length, room, maxPacketSize, length);
        switch (outcome)
        {
            case WireFilter::Outcome::unchanged:
                // Copies the slot, not the bytes: it points into the burst, which must stay
                // untouched until the send is over.
                slot = burst[i];
                break;
            case WireFilter::Outcome::changed:
                // The whole slot is copied first for its sender and arrival time, then pointed at
                // the rewritten bytes.
                slot = burst[i];
                slot.data = room;
                slot.capacity = maxPacketSize;
                slot.length = length;
                break;
            case WireFilter::Outcome::held:
                continue;
        }
        ++passed;
    }
    return passed;
}

//==============================================================================
void Router::HeldValues::timerFired (EventLoop::Clock::time_point now)
{
    router->sendHeld (*wire, now);
}

// Brings the wire's single timer in line with the thinner; called after each step that may change
// what it holds.
void Router::arm (Wire& wire, ValueThinner& thinner)
{
    const auto next = thinner.nextDue();
    if (! next.has_value())
    {
        // A newer value went at once in place of the one held: nothing to wake for.
        loop.cancel (wire.held);
        return;
    }
    if (wire.held.isScheduled() && wire.held.getDue() == *next)
        return;
    // Set before scheduling, as timerFired() follows both pointers unchecked.
    wire.held.router = this;
    wire.held.wire = &wire;
    loop.schedule (wire.held, *next);
}

/** Each held message goes as a datagram of its own, in bursts as the send box takes them,
    counted as any other. Nothing is sent on a wire muted meanwhile: what it held is dropped. */
void Router::sendHeld (Wire& wire, EventLoop::Clock::time_point now)
{
    auto* thinner = wire.filter != nullptr ? wire.filter->getThinner() : nullptr;
    if (thinner == nullptr)
        return;
    if (wire.muted)
    {
        // The empty callback takes the due values out unsent; the timer is then set for what
        // remains.
        thinner->takeDue (now, [] (const char*, int) {});
        arm (wire, *thinner);
        return;
    }
    const bool counted = isCounting();
    int waiting = 0;
    const auto flush = [&]
    {
        const auto result = wire.box->send (*wire.in, filteredSlots, waiting);
        if (counted)
        {
            wire.sent.fetch_add (static_cast<std::uint64_t> (result.sent), std::memory_order_relaxed);
            if (result.failed > 0)
                wire.failed.fetch_add (static_cast<std::uint64_t> (result.failed), std::memory_order_relaxed);
        }
        waiting = 0;
    };
    thinner->takeDue (now, [&] (const char* bytes, int length)
    {
        // Its sender and arrival were those of whichever packet it came in: none is kept.
        auto& slot = filteredSlots[waiting];
        slot = Packet {};
        slot.data = filteredStorage.get() + static_cast<std::size_t> (waiting) * packetRoom;
        slot.capacity = maxPacketSize;
        slot.length = length;
        // Copied because the send comes only after this callback, once the burst is full or
        // takeDue() is done.
        std::memcpy (slot.data, bytes, static_cast<std::size_t> (length));
        if (++waiting == burstSize)
            flush();
    });
    if (waiting > 0)
        flush();
    arm (wire, *thinner);
}

//==============================================================================
namespace
{
    constexpr char stateBundleHeader[16] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };  // at once
    constexpr int stateHeaderBytes = static_cast<int> (sizeof (stateBundleHeader));

    // Writes the size high byte first whatever the machine's own order: 300 becomes 0, 0, 1, 44.
    void writeSize (char* at, int size)
    {
        const auto v = static_cast<std::uint32_t> (size);
        at[0] = static_cast<char> (v >> 24);
        at[1] = static_cast<char> (v >> 16);
        at[2] = static_cast<char> (v >> 8);
        at[3] = static_cast<char> (v);
    }
}

// Packs the kept messages, filtered as the wire asks, into bundles of at most stateBundleBytes.
// Each costs 4 bytes for its size besides its own: after the 16-byte header, messages of 40 and 20
// bytes bring a bundle to 60, then 84.
void Router::sendState (Wire& wire, const AddressState& state)
{
    if (wire.muted)
        return;
    // A buffer apart from the slots' rooms, where earlier bundles may still wait to be sent.
    if (stateRoom == nullptr)
        stateRoom.reset (new char[packetRoom]);
    const bool counted = isCounting();
    int waiting = 0;  // packets ready in filteredSlots
    int open = -1;    // the slot of the bundle being filled, or -1
    const auto flush = [&]
    {
        if (waiting == 0)
            return;
        const auto result = wire.box->send (*wire.in, filteredSlots, waiting);
        if (counted)
        {
            wire.sent.fetch_add (static_cast<std::uint64_t> (result.sent), std::memory_order_relaxed);
            if (result.failed > 0)
                wire.failed.fetch_add (static_cast<std::uint64_t> (result.failed), std::memory_order_relaxed);
        }
        waiting = 0;
        // The slots are reused from 0, so the bundle just sent must not be appended to.
        open = -1;
    };
    const auto take = [&]() -> Packet&
    {
        // Flushing here, not after filling, leaves the last bundle open for more messages.
        if (waiting == burstSize)
            flush();
        auto& slot = filteredSlots[waiting];
        slot = Packet {};
        slot.data = filteredStorage.get() + static_cast<std::size_t> (waiting) * packetRoom;
        slot.capacity = maxPacketSize;
        ++waiting;
        return slot;
    };
    state.forEach ([&] (std::string_view, const char* message, int length)
    {
        const char* bytes = message;
        int size = length;
        if (wire.filter != nullptr)
        {
            switch (wire.filter->applyToState (message, length, stateRoom.get(), maxPacketSize, size))
            {
                // Leaves only the callback: this message is skipped and the next one follows.
                case WireFilter::Outcome::held: return;
                case WireFilter::Outcome::unchanged: size = length; break;
                case WireFilter::Outcome::changed: bytes = stateRoom.get(); break;
            }
        }
        if (stateHeaderBytes + 4 + size > stateBundleBytes)
        {
            // Too long for a bundle of the bound: it goes as the message it is.
            auto& alone = take();
            std::memcpy (alone.data, bytes, static_cast<std::size_t> (size));
            alone.length = size;
            // Closes the bundle before it, so that later messages cannot overtake this one.
            open = -1;
            return;
        }
        if (open < 0 || filteredSlots[open].length + 4 + size > stateBundleBytes)
        {
            auto& bundle = take();
            std::memcpy (bundle.data, stateBundleHeader, sizeof (stateBundleHeader));
            bundle.length = stateHeaderBytes;
            open = waiting - 1;
        }
        // Looked up by index again, since take() may have flushed and started over at slot 0.
        auto& bundle = filteredSlots[open];
        writeSize (bundle.data + bundle.length, size);
        std::memcpy (bundle.data + bundle.length + 4, bytes, static_cast<std::size_t> (size));
        bundle.length += 4 + size;
    });
    // Sends the last, partly filled burst; with no messages it sends nothing.
    flush();
}

// Swaps the filters, so the old one goes back to the caller and is not destroyed here. The timer
// is cancelled first because its time came from the old thinner; a new thinner is armed by the
// next burst.
void Router::setFilter (Wire& wire, std::shared_ptr<const WireFilter>& filter)
{
    loop.cancel (wire.held);
    const bool thinnedBefore = thins (wire);
    std::swap (wire.filter, filter);
    if (thinnedBefore)
        --thinningWires;
    if (thins (wire))
    {
        // Room for its timer is made here, so that holding the first value allocates nothing.
        ++thinningWires;
        loop.reserveTimers (thinningWires);
    }
}

// To be called once before the wire goes: a timer must not be destroyed while scheduled, and a
// second call would lower the count again, as the filter stays in place.
void Router::release (Wire& wire)
{
    loop.cancel (wire.held);
    if (thins (wire))
        --thinningWires;
}

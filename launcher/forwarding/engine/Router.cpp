#include "forwarding/engine/Router.h"

#include <chrono>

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

Router::Router (const std::atomic<bool>& counting_)
    : counting (counting_),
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
    if (wire.muted)
        return;
    const Packet* passing = burst;
    int passed = count;
    if (wire.filter != nullptr)
    {
        passing = filteredSlots;
        passed = applyFilter (*wire.filter, burst, count);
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
int Router::applyFilter (const WireFilter& filter, const Packet* burst, int count)
{
    int passed = 0;
    for (int i = 0; i < count; ++i)
    {
        auto& slot = filteredSlots[passed];
        char* const room = filteredStorage.get() + static_cast<std::size_t> (i) * packetRoom;
        int length = 0;
        switch (filter.apply (burst[i].data, burst[i].length, room, maxPacketSize, length))
        {
            case WireFilter::Outcome::unchanged:
                slot = burst[i];
                break;
            case WireFilter::Outcome::changed:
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

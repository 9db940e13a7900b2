#include "forwarding/ValueThinner.h"

#include <algorithm>
#include <cstring>

namespace
{
    std::uint64_t hashOf (std::string_view text)
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char> (c)) * 1099511628211ull;
        return hash;
    }

    // Probes past which the table counts as full for an address, so a look-up stays short.
    constexpr int maxProbes = 32;
}

struct ValueThinner::Slot
{
    std::uint64_t hash = 0;
    bool used = false;
    bool holding = false;
    bool inHeap = false;
    bool everSent = false;
    std::uint16_t addressLength = 0;
    std::uint16_t heldLength = 0;
    TimePoint lastSent {};
    std::chrono::nanoseconds interval {};
    // The newest message offered for the address, which begins with the address itself.
    char bytes[maxMessageBytes];

    TimePoint due() const { return lastSent + interval; }
};

ValueThinner::ValueThinner()
    : slots (new Slot[maxAddresses]), heap (new Entry[maxAddresses])
{
}

ValueThinner::~ValueThinner() = default;

ValueThinner::Offer ValueThinner::offer (std::string_view address, const char* message, int length,
                                         std::chrono::nanoseconds interval, TimePoint now)
{
    if (length > maxMessageBytes)
        return Offer::untracked;
    const auto hash = hashOf (address);
    Slot* slot = nullptr;
    for (int probe = 0; probe < maxProbes; ++probe)
    {
        auto& candidate = slots[(hash + static_cast<std::uint64_t> (probe)) % maxAddresses];
        if (! candidate.used)
        {
            if (used >= maxAddresses * 3 / 4)
                return Offer::untracked;
            candidate.used = true;
            candidate.hash = hash;
            candidate.addressLength = static_cast<std::uint16_t> (address.size());
            ++used;
            slot = &candidate;
            break;
        }
        if (candidate.hash == hash && candidate.addressLength == address.size()
            && std::memcmp (candidate.bytes, address.data(), address.size()) == 0)
        {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr)
        return Offer::untracked;

    slot->interval = interval;
    slot->heldLength = static_cast<std::uint16_t> (length);
    std::memcpy (slot->bytes, message, static_cast<size_t> (length));
    if (! slot->everSent || now >= slot->due())
    {
        // Its interval is over: this newer value goes now, and one still held is given up.
        if (slot->holding)
        {
            slot->holding = false;
            --heldCount;
            countReplaced();
        }
        slot->everSent = true;
        slot->lastSent = now;
        return Offer::sendNow;
    }
    if (slot->holding)
        countReplaced();
    else
        ++heldCount;
    slot->holding = true;
    if (! slot->inHeap)
        push (static_cast<int> (slot - slots.get()), slot->due());
    return Offer::held;
}

void ValueThinner::push (int index, TimePoint due)
{
    slots[index].inHeap = true;
    heap[heapSize++] = { due, index };
    std::push_heap (heap.get(), heap.get() + heapSize, [] (const Entry& a, const Entry& b) { return a.due > b.due; });
}

void ValueThinner::fixTop()
{
    const auto later = [] (const Entry& a, const Entry& b) { return a.due > b.due; };
    // An entry may be stale: its slot sent meanwhile (nothing held), or held again with a later time.
    while (heapSize > 0)
    {
        const auto top = heap[0];
        auto& slot = slots[top.slot];
        if (slot.holding && slot.due() <= top.due)
            return;
        std::pop_heap (heap.get(), heap.get() + heapSize, later);
        --heapSize;
        slot.inHeap = false;
        if (slot.holding)
            push (top.slot, slot.due());
    }
}

std::optional<ValueThinner::TimePoint> ValueThinner::nextDue()
{
    fixTop();
    if (heapSize == 0)
        return std::nullopt;
    return heap[0].due;
}

std::optional<int> ValueThinner::popDue (TimePoint now)
{
    fixTop();
    if (heapSize == 0 || heap[0].due > now)
        return std::nullopt;
    const int index = heap[0].slot;
    std::pop_heap (heap.get(), heap.get() + heapSize, [] (const Entry& a, const Entry& b) { return a.due > b.due; });
    --heapSize;
    slots[index].inHeap = false;
    return index;
}

const char* ValueThinner::heldBytes (int index, int& length) const
{
    length = slots[index].heldLength;
    return slots[index].bytes;
}

void ValueThinner::markSent (int index, TimePoint now)
{
    auto& slot = slots[index];
    slot.holding = false;
    // A timer fires a little after the time it was set for. Counted from when it was due, the
    // next interval keeps to the rate; counted from when it fired, every late wake-up would
    // stretch it, and a steady stream would come out slower than asked. One that came more than
    // an interval late starts afresh.
    const auto due = slot.due();
    slot.lastSent = now - due < slot.interval ? due : now;
    --heldCount;
}

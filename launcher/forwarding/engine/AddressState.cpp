#include "forwarding/engine/AddressState.h"

#include <algorithm>
#include <cstring>

namespace
{
    constexpr char bundleMark[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };
    constexpr int bundleHeader = 16;  // the mark and the time tag

    std::uint32_t hashOf (const char* bytes, int length)
    {
        // FNV-1a: addresses are short, and differ mostly in their last few characters.
        std::uint32_t hash = 2166136261u;
        for (int i = 0; i < length; ++i)
            hash = (hash ^ static_cast<unsigned char> (bytes[i])) * 16777619u;
        return hash;
    }

    std::int32_t readInt32 (const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (p);
        return static_cast<std::int32_t> ((std::uint32_t { b[0] } << 24) | (std::uint32_t { b[1] } << 16)
                                          | (std::uint32_t { b[2] } << 8) | std::uint32_t { b[3] });
    }
}

AddressState::AddressState() = default;
AddressState::~AddressState() = default;

void AddressState::allocate()
{
    if (storage != nullptr)
        return;
    // Left uninitialised, so that only the pages messages reach become the process's: a thousand
    // boxes that each saw a few addresses hold a few pages each, not the whole table.
    storage.reset (new char[static_cast<std::size_t> (maxAddresses) * slotBytes]);
    // Room for a game's worth of addresses at once, so that a stream like the game's makes the
    // table grow never, rather than a few times in its first second.
    table.assign (firstTableSize, 0);
    slots.reserve (firstTableSize / 2);
}

int AddressState::placeOf (std::uint32_t hash) const
{
    const auto mask = static_cast<int> (table.size()) - 1;
    auto place = static_cast<int> (hash) & mask;
    while (table[static_cast<std::size_t> (place)] != 0)
        place = (place + 1) & mask;
    return place;
}

void AddressState::growTable()
{
    // Twice as many places, every address put in again: only ever as a new address comes.
    table.assign (table.size() * 2, 0);
    for (int i = 0; i < used; ++i)
        table[static_cast<std::size_t> (placeOf (slots[static_cast<std::size_t> (i)].hash))] = static_cast<std::uint16_t> (i + 1);
}

void AddressState::take (const Packet* packets, int count)
{
    const std::lock_guard<std::mutex> guard (lock);
    allocate();
    for (int i = 0; i < count; ++i)
        takeElement (packets[i].data, packets[i].length, 0);
}

void AddressState::take (const char* data, int length)
{
    const std::lock_guard<std::mutex> guard (lock);
    allocate();
    takeElement (data, length, 0);
}

void AddressState::takeElement (const char* data, int length, int depth)
{
    if (length < 4 || length % 4 != 0)
        return;
    if (data[0] == '/')
    {
        const auto* zero = static_cast<const char*> (std::memchr (data, 0, static_cast<std::size_t> (length)));
        if (zero != nullptr)
            keep (data, length, static_cast<int> (zero - data));
        return;
    }
    if (length < bundleHeader || std::memcmp (data, bundleMark, sizeof (bundleMark)) != 0 || depth >= maxNestingDepth)
        return;
    // What reads as whole elements is kept, up to the first that does not.
    for (int at = bundleHeader; at + 4 <= length;)
    {
        const auto size = readInt32 (data + at);
        if (size < 0 || size > length - at - 4)
            return;
        takeElement (data + at + 4, size, depth + 1);
        at += 4 + size;
    }
}

void AddressState::keep (const char* message, int length, int addressLength)
{
    const auto hash = hashOf (message, addressLength);
    const auto mask = static_cast<int> (table.size()) - 1;
    auto place = static_cast<int> (hash) & mask;
    Slot* slot = nullptr;
    for (;; place = (place + 1) & mask)
    {
        const int index = table[static_cast<std::size_t> (place)];
        if (index == 0)
            break;
        auto& candidate = slots[static_cast<std::size_t> (index - 1)];
        if (candidate.hash == hash && candidate.addressLength == addressLength
            && std::memcmp (messageOf (candidate), message, static_cast<std::size_t> (addressLength)) == 0)
        {
            slot = &candidate;
            break;
        }
    }

    if (slot == nullptr)
    {
        if (used == maxAddresses)
        {
            refusedFull.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        if (length > slotBytes && overflowUsed + static_cast<std::size_t> (length) > overflowBytes)
        {
            refusedLong.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        // A new address may make room (the table at most half full); one already known never does.
        if (static_cast<std::size_t> (used) == slots.size())
            slots.emplace_back();
        if (static_cast<std::size_t> (used + 1) * 2 > table.size())
        {
            growTable();
            place = placeOf (hash);
        }
        slot = &slots[static_cast<std::size_t> (used)];
        slot->hash = hash;
        slot->addressLength = addressLength;
        table[static_cast<std::size_t> (place)] = static_cast<std::uint16_t> (used + 1);
        ++used;
        usedCount.store (used, std::memory_order_relaxed);
    }

    if (length <= slotBytes)
    {
        std::memcpy (storage.get() + (slot - slots.data()) * slotBytes, message, static_cast<std::size_t> (length));
    }
    else
    {
        if (length > slot->overflowCapacity)
        {
            const auto grown = overflowUsed - static_cast<std::size_t> (slot->overflowCapacity) + static_cast<std::size_t> (length);
            if (grown > overflowBytes)
            {
                // The address keeps the value it had, which is the older but a whole one.
                refusedLong.fetch_add (1, std::memory_order_relaxed);
                return;
            }
            slot->overflow.reset (new char[static_cast<std::size_t> (length)]);
            slot->overflowCapacity = length;
            overflowUsed = grown;
        }
        std::memcpy (slot->overflow.get(), message, static_cast<std::size_t> (length));
    }
    slot->length = length;
    ++slot->arrivals;
}

void AddressState::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    for (int i = 0; i < used; ++i)
    {
        auto& slot = slots[static_cast<std::size_t> (i)];
        slot.overflow.reset();
        slot.overflowCapacity = 0;
        slot.length = 0;
        slot.arrivals = 0;
    }
    std::fill (table.begin(), table.end(), std::uint16_t { 0 });
    used = 0;
    overflowUsed = 0;
    usedCount.store (0, std::memory_order_relaxed);
}

std::vector<AddressState::Entry> AddressState::snapshot() const
{
    std::vector<Entry> entries;
    entries.reserve (static_cast<std::size_t> (size()));
    forEach ([&] (std::string_view address, const char* message, int length)
    {
        entries.push_back ({ std::string (address), std::string (message, static_cast<std::size_t> (length)) });
    });
    return entries;
}

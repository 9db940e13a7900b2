#pragma once

#include "forwarding/engine/Packet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/** The last value of every OSC address that reached a listen box: for each address, the whole
    message that last came with it, its bytes as they came. Messages inside bundles count, each
    by its own address; what does not read as an OSC message is left out.

    Bounded: at most maxAddresses addresses. A message for a new address once the table is full
    is not kept, and counted (getRefusedFull). A message of up to slotBytes bytes is kept in its
    address's fixed slot; a longer one in an overflow room of its own, made for it the first time
    and kept for the address (grown only when a longer message comes), up to overflowBytes for
    the whole table; past that a long message is not kept, and counted (getRefusedLong), while the
    address keeps the value it had.

    Its storage is made when the first message comes (only the pages that messages reach are ever
    touched), so that a box that never gets traffic costs nothing, and keeping the value of an
    address already known allocates nothing: the address is looked up in
    a flat open-addressing table keyed on its bytes and the message copied into its slot.

    Threads: one writer (the forwarding thread) calls take(); any thread may call snapshot(),
    forEach(), size() and the counters. A lock, taken once for each call, keeps a reader from
    seeing half a message; the writer is never held longer than one copy of the table takes. */
class AddressState
{
public:
    static constexpr int maxAddresses = 4096;
    /** The longest message kept in an address's own slot. */
    static constexpr int slotBytes = 120;
    /** What longer messages may hold between them. */
    static constexpr std::size_t overflowBytes = 1 << 20;

    /** One address and its last message. */
    struct Entry
    {
        std::string address;
        std::string message;  // the whole message, address included

        bool operator== (const Entry& other) const { return address == other.address && message == other.message; }
    };

    AddressState();
    ~AddressState();

    // The writer ------------------------------------------------------------------------------

    /** Keeps the last value of every message in the packets (bundles opened, to any depth up to
        maxNestingDepth). */
    void take (const Packet* packets, int count);
    void take (const char* data, int length);
    /** Forgets every address (the counters stay). */
    void clear();

    // Any thread ------------------------------------------------------------------------------

    /** Every address and its last message, in the order the addresses first came. */
    std::vector<Entry> snapshot() const;
    /** Calls visit (address, message, messageLength) for each address, in the order they first
        came, under the lock: visit must not call back into the table. */
    template <typename Visit>
    void forEach (Visit&& visit) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (int i = 0; i < used; ++i)
        {
            const auto& slot = slots[static_cast<std::size_t> (i)];
            const char* bytes = messageOf (slot);
            visit (std::string_view (bytes, static_cast<std::size_t> (slot.addressLength)), bytes, slot.length);
        }
    }

    /** forEach, with how many messages the address has had kept so far as visit's fourth
        argument (a std::uint32_t that wraps), so that a reader tells a message sent again with
        the same value from none. */
    template <typename Visit>
    void forEachCounted (Visit&& visit) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (int i = 0; i < used; ++i)
        {
            const auto& slot = slots[static_cast<std::size_t> (i)];
            const char* bytes = messageOf (slot);
            visit (std::string_view (bytes, static_cast<std::size_t> (slot.addressLength)), bytes, slot.length, slot.arrivals);
        }
    }

    /** Addresses held now. */
    int size() const { return usedCount.load (std::memory_order_relaxed); }
    /** Messages not kept because their address was new and the table full. */
    std::uint64_t getRefusedFull() const { return refusedFull.load (std::memory_order_relaxed); }
    /** Messages not kept because they were longer than a slot and the overflow room was spent. */
    std::uint64_t getRefusedLong() const { return refusedLong.load (std::memory_order_relaxed); }

    static constexpr int maxNestingDepth = 8;

private:
    struct Slot
    {
        std::uint32_t hash = 0;
        int addressLength = 0;  // without its terminating zero
        int length = 0;         // of the message
        std::unique_ptr<char[]> overflow;
        int overflowCapacity = 0;
        std::uint32_t arrivals = 0;  // messages kept for the address so far
    };

    // The table of places grows from firstTableSize by doubling, as addresses come, to at most
    // twice maxAddresses (a power of two, at most half full).
    static constexpr std::size_t firstTableSize = 256;

    const char* messageOf (const Slot& slot) const
    {
        return slot.length > slotBytes ? slot.overflow.get() : storage.get() + (&slot - slots.data()) * slotBytes;
    }

    void takeElement (const char* data, int length, int depth);
    void keep (const char* message, int length, int addressLength);

    mutable std::mutex lock;
    void allocate();

    std::unique_ptr<char[]> storage;  // maxAddresses slots of slotBytes, left uninitialised
    std::vector<Slot> slots;             // grown as new addresses come; used ones first
    std::vector<std::uint16_t> table;    // slot index + 1, 0 for an empty place
    int placeOf (std::uint32_t hash) const;  // the first empty place for hash
    void growTable();
    int used = 0;                            // under the lock
    std::size_t overflowUsed = 0;            // writer only

    std::atomic<int> usedCount { 0 };
    std::atomic<std::uint64_t> refusedFull { 0 };
    std::atomic<std::uint64_t> refusedLong { 0 };
};

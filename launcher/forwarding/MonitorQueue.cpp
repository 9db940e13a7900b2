/*
 * Carries variable-length records from one producer to one consumer through a ring of bytes.
 * push() copies header and payload in, then advances writeIndex; pop() copies them out, then
 * advances readIndex to give the space back. Both indices keep growing and are masked only to find
 * a position, so equal indices mean empty and a difference of capacity means full.
 */
#include "forwarding/MonitorQueue.h"

#include <cstring>

MonitorQueue::MonitorQueue (std::size_t capacityBytes)
    : capacity (headerSize * 2)
{
    // Doubling from 128 keeps a power of two, which the masks need: 1000 becomes 1024.
    while (capacity < capacityBytes)
        capacity *= 2;
    storage = std::make_unique<std::uint64_t[]> (capacity / 8);
    ring = reinterpret_cast<char*> (storage.get());
}

bool MonitorQueue::push (const Arrival& arrival, const char* bytes)
{
    const std::size_t tail = writeIndex.load (std::memory_order_relaxed);
    const std::size_t used = tail - readIndex.load (std::memory_order_acquire);
    const std::size_t position = tail & (capacity - 1);
    const std::size_t untilEnd = capacity - position;
    const std::size_t size = recordSize (arrival.length);

    // A record is never split: if it does not fit before the end, the rest of the ring is skipped.
    const std::size_t needed = size <= untilEnd ? size : untilEnd + size;
    // Skipped bytes count too: at position 960 of 1024, a 100-byte datagram has size 192 and needs
    // 64 + 192 = 256.
    if (arrival.length < 0 || size > capacity || used + needed > capacity)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    std::size_t at = position;
    if (size > untilEnd)
    {
        // untilEnd is a whole number of header slots, so the marker fits.
        Header skip;
        skip.skip = 1;
        std::memcpy (ring + position, &skip, sizeof (skip));
        at = 0;
    }
    Header header;
    header.arrival = arrival;
    std::memcpy (ring + at, &header, sizeof (header));
    if (arrival.length > 0)
        std::memcpy (ring + at + headerSize, bytes, static_cast<std::size_t> (arrival.length));
    // One store publishes marker and record together, so pop() can follow a marker without
    // checking for data again.
    writeIndex.store (tail + needed, std::memory_order_release);
    return true;
}

bool MonitorQueue::pop (Arrival& arrival, std::vector<char>& bytes)
{
    std::size_t head = readIndex.load (std::memory_order_relaxed);
    const std::size_t tail = writeIndex.load (std::memory_order_acquire);
    if (head == tail)
        return false;

    Header header;
    std::memcpy (&header, ring + (head & (capacity - 1)), sizeof (header));
    if (header.skip != 0)
    {
        head += capacity - (head & (capacity - 1));
        std::memcpy (&header, ring, sizeof (header));
    }
    arrival = header.arrival;
    const std::size_t at = head & (capacity - 1);
    bytes.assign (ring + at + headerSize, ring + at + headerSize + arrival.length);
    // Stored after the copy, because push() may overwrite this space once it sees the new index.
    readIndex.store (head + recordSize (arrival.length), std::memory_order_release);
    return true;
}

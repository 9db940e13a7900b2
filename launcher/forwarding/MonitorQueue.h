#pragma once

#include "network/SocketAddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** Hands received datagrams from a forwarding thread to a message monitor without a lock either
    side could wait on. Records of any length up to a whole datagram are packed into one ring of
    bytes; when the ring has no room the datagram is dropped and counted, so a monitor that falls
    behind never slows the forwarding.

    Threads: push() and getCapacity() belong to the one producer (the forwarding thread), pop()
    to the one consumer (the message thread); getDropped() may be read anywhere. Each index is
    written by one side only and published with release/acquire, so a record is complete before
    the consumer can see it. */
class MonitorQueue
{
public:
    struct Arrival
    {
        std::int64_t milliseconds = 0;   // wall-clock time the datagram was taken from the socket
        std::uint32_t senderAddress = 0; // IPv4, network byte order
        std::uint16_t senderPort = 0;
        int length = 0;
        std::int32_t microseconds = 0;   // below the millisecond, for a capture file's time stamps
        // A sender on IPv6, with senderAddress 0.
        bool senderIsIPv6 = false;
        unsigned char senderAddress6[16] = {};
        std::uint32_t senderScope = 0;

        SocketAddress getSender() const
        {
            return senderIsIPv6 ? SocketAddress::fromIPv6 (senderAddress6, senderPort, senderScope)
                                : SocketAddress::fromIPv4 (senderAddress, senderPort);
        }
    };

    /** capacityBytes is rounded up to a power of two; it must hold at least one whole datagram. */
    explicit MonitorQueue (std::size_t capacityBytes);

    /** Producer. Copies the datagram in; returns false (and counts a drop) when there is no room.
        Allocates nothing. */
    bool push (const Arrival& arrival, const char* bytes);

    /** Consumer. Takes the oldest datagram into arrival and bytes; false when there is none. */
    bool pop (Arrival& arrival, std::vector<char>& bytes);

    std::uint64_t getDropped() const { return dropped.load (std::memory_order_relaxed); }
    std::size_t getCapacity() const { return capacity; }

private:
    struct Header
    {
        Arrival arrival;
        std::int32_t skip = 0;  // 1: nothing more before the end of the ring; go on at its start
    };
    // Records are whole multiples of the header's size, so wherever one ends, a header (if only
    // one saying "skip") still fits before the end of the ring.
    static constexpr std::size_t headerSize = 64;
    static_assert (sizeof (Header) <= headerSize && alignof (Header) <= 8, "a header fits its slot");

    static std::size_t recordSize (int length)
    {
        return headerSize + (static_cast<std::size_t> (length) + headerSize - 1) / headerSize * headerSize;
    }

    std::size_t capacity;
    std::unique_ptr<std::uint64_t[]> storage;  // 8-byte aligned
    char* ring;
    alignas (64) std::atomic<std::size_t> writeIndex { 0 };
    alignas (64) std::atomic<std::size_t> readIndex { 0 };
    std::atomic<std::uint64_t> dropped { 0 };
};

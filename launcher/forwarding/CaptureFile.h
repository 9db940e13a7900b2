#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

/** The UDP datagrams of a capture file (pcap or pcapng, read by libpcap), with their times, for
    replaying: ours, or one that tcpdump, tshark or Wireshark wrote. Records may be Ethernet
    (with VLAN tags), raw IP, Linux cooked (v1 and v2) or loopback, holding UDP over IPv4 or IPv6.
    Everything else in the file (TCP, ARP, fragments, datagrams the capture cut short) is passed
    over and counted. */
class CaptureFile
{
public:
    struct Datagram
    {
        std::int64_t microseconds = 0;  // capture time from the epoch, at most maxMicroseconds
        std::size_t offset = 0;         // of the payload in Contents::chunks, as chunk * chunkBytes + place
        int length = 0;
        std::uint16_t sourcePort = 0;
        std::uint16_t destinationPort = 0;
    };

    /** Payloads are kept in blocks of this size, none split between two, so that nothing is
        ever moved or held twice while a file is read. */
    static constexpr std::size_t chunkBytes = std::size_t (1) << 20;

    struct Contents
    {
        std::deque<Datagram> datagrams;           // in file order
        std::vector<std::vector<char>> chunks;    // every payload, one after the other
        std::uint64_t passedOver = 0;             // records that are not whole UDP datagrams (or not the port)
        std::size_t heldBytes = 0;                // what the datagrams hold in memory, counted against maxHeldBytes
        /** Set when the file ends in a damaged or cut-off record (what came before it is kept),
            or holds times that cannot be replayed as they stand. */
        juce::String warning;

        const char* payload (const Datagram& d) const { return chunks[d.offset / chunkBytes].data() + d.offset % chunkBytes; }
    };

    /** Files larger than this are refused before they are read. */
    static constexpr juce::int64 maxFileBytes = juce::int64 (1) << 30;
    /** The most a replay holds in memory: its payloads' blocks and each datagram's own record,
        counted as recordBytes. */
    static constexpr std::size_t maxHeldBytes = std::size_t (256) << 20;
    /** What one datagram's record takes in memory, with its share of the container's own. */
    static constexpr std::size_t recordBytes = sizeof (Datagram) + 8;
    /** The latest capture time that can be held: times past it (beyond the year 294,247) are
        taken as this one. */
    static constexpr std::int64_t maxMicroseconds = std::numeric_limits<std::int64_t>::max();

    /** Reads the UDP datagrams to or from port (every one when port is 0). Returns false with a
        message for the user when the file is missing, a folder, not a capture file, of a link type
        that cannot be replayed, far too large, holds no such datagram, or is damaged before its
        first one. */
    static bool read (const juce::File& file, std::uint16_t port, Contents& contents, juce::String& error);

    /** The UDP payload of one captured record of the given libpcap link type (DLT_...), or false
        when it holds no whole UDP datagram. */
    static bool findUdp (int linkType, const unsigned char* record, std::size_t captured, const unsigned char*& payload,
                         int& length, std::uint16_t& sourcePort, std::uint16_t& destinationPort);

    /** Whether records of this link type can be read. */
    static bool canRead (int linkType);
};

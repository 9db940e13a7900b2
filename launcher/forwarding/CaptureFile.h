#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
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
        std::int64_t microseconds = 0;  // capture time
        std::size_t offset = 0;         // of the payload in Contents::bytes
        int length = 0;
        std::uint16_t sourcePort = 0;
        std::uint16_t destinationPort = 0;
    };

    struct Contents
    {
        std::vector<Datagram> datagrams;  // in file order
        std::vector<char> bytes;          // every payload, one after the other
        std::uint64_t passedOver = 0;     // records that are not whole UDP datagrams (or not the port)
        /** Set when the file ends in a damaged or cut-off record: what came before it is kept. */
        juce::String warning;

        const char* payload (const Datagram& d) const { return bytes.data() + d.offset; }
    };

    /** Files larger than this are refused before they are read. */
    static constexpr juce::int64 maxFileBytes = juce::int64 (1) << 30;
    /** The most payload bytes a replay holds in memory. */
    static constexpr std::size_t maxPayloadBytes = std::size_t (256) << 20;

    /** Reads the UDP datagrams to or from port (every one when port is 0). Returns false with a
        message for the user when the file is missing, not a capture file, of a link type that
        cannot be replayed, far too large, holds no such datagram, or is damaged before its first
        one. */
    static bool read (const juce::File& file, std::uint16_t port, Contents& contents, juce::String& error);

    /** The UDP payload of one captured record of the given libpcap link type (DLT_...), or false
        when it holds no whole UDP datagram. */
    static bool findUdp (int linkType, const unsigned char* record, std::size_t captured, const unsigned char*& payload,
                         int& length, std::uint16_t& sourcePort, std::uint16_t& destinationPort);

    /** Whether records of this link type can be read. */
    static bool canRead (int linkType);
};

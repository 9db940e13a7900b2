/*
 * Turns a pcap or pcapng file into datagrams held in memory for replay. read() vets the path and
 * the link type, then passes every record libpcap yields to findUdp(), which steps over the link
 * layer and leaves the IP headers to udpInIp(). Each layer's length is checked against the bytes
 * left by the layer outside it before anything behind it is read. Payloads are copied into chunks
 * and their times converted, all in a local Contents that reaches the caller only on success.
 */
#include "forwarding/CaptureFile.h"

#include <pcap/pcap.h>

#include <sys/stat.h>

#include <algorithm>

namespace
{
    // Network byte order, whatever the host's: bytes 08 00 give 0x0800. The caller must have
    // checked that two bytes are there.
    std::uint16_t get16 (const unsigned char* at) { return static_cast<std::uint16_t> (at[0] << 8 | at[1]); }

    constexpr std::uint16_t etherIPv4 = 0x0800;
    constexpr std::uint16_t etherIPv6 = 0x86dd;
    constexpr std::uint8_t udpProtocol = 17;

    /** The UDP header and payload inside an IP packet, or false. */
    bool udpInIp (const unsigned char* ip, std::size_t size, const unsigned char*& udp, std::size_t& udpSize)
    {
        if (size < 1)
            return false;
        const int version = ip[0] >> 4;
        if (version == 4)
        {
            if (size < 20)
                return false;
            // The low four bits count 4-byte words, so 0x45 gives 20 bytes and 0x46 gives 24, with
            // options.
            const std::size_t headerBytes = static_cast<std::size_t> (ip[0] & 0x0f) * 4;
            const std::size_t total = get16 (ip + 2);
            // A fragment holds only part of a datagram (the first one names no length for it).
            const bool fragment = (get16 (ip + 6) & 0x3fff) != 0;
            // The mask 0x3fff keeps the more-fragments bit and the offset but leaves out
            // don't-fragment, so 0x4000 still counts as whole. The packet may be shorter than
            // size, because Ethernet pads short frames: the UDP size therefore comes from total,
            // not from what was captured.
            if (headerBytes < 20 || total < headerBytes || total > size || fragment || ip[9] != udpProtocol)
                return false;
            udp = ip + headerBytes;
            udpSize = total - headerBytes;
            return true;
        }
        if (version == 6)
        {
            if (size < 40)
                return false;
            const std::size_t payloadBytes = get16 (ip + 4);
            // The payload length leaves out the fixed 40 bytes but includes the extension headers,
            // which the loop below takes off again.
            if (40 + payloadBytes > size)
                return false;
            std::uint8_t next = ip[6];
            const unsigned char* at = ip + 40;
            std::size_t left = payloadBytes;
            // Hop-by-hop, routing and destination options may come before the UDP header.
            while (next == 0 || next == 43 || next == 60)
            {
                if (left < 8)
                    return false;
                // The length byte counts 8-byte units after the first: 0 means 8 bytes, 2 means
                // 24. So every pass takes at least 8 from left and the loop must end.
                const std::size_t extension = (static_cast<std::size_t> (at[1]) + 1) * 8;
                if (extension > left)
                    return false;
                next = at[0];
                at += extension;
                left -= extension;
            }
            // A fragment header (44) is not among those skipped, so IPv6 fragments are turned away
            // here too.
            if (next != udpProtocol)
                return false;
            udp = at;
            udpSize = left;
            return true;
        }
        return false;
    }

    /** Where the IP packet starts in an Ethernet frame, past any VLAN tags. */
    bool ipInEthernet (const unsigned char* frame, std::size_t size, std::size_t& offset)
    {
        // The type follows two 6-byte addresses. Each tag moves it on by 4: with one tag it is at
        // 16 and the IP packet starts at 18. A fourth tag in a row ends the search.
        std::size_t typeAt = 12;
        for (int tags = 0; tags < 4; ++tags)
        {
            if (size < typeAt + 2)
                return false;
            const auto type = get16 (frame + typeAt);
            if (type == 0x8100 || type == 0x88a8)
            {
                typeAt += 4;
                continue;
            }
            offset = typeAt + 2;
            return type == etherIPv4 || type == etherIPv6;
        }
        return false;
    }

    /** A record's time in microseconds from the epoch, as far as 64 bits reach: later times
        (pcapng's reach 2^64 microseconds) are taken as the latest that can be held. */
    std::int64_t toMicroseconds (const timeval& time)
    {
        const auto seconds = static_cast<std::int64_t> (time.tv_sec);
        const auto micro = std::clamp<std::int64_t> (time.tv_usec, 0, 999999);
        // Divides instead of multiplying, so that the test itself cannot overflow. With
        // 9223372036854 seconds, 775807 microseconds just fit and 775808 do not. The clamp above
        // keeps micro within one second, which this bound relies on.
        if (seconds > (CaptureFile::maxMicroseconds - micro) / 1000000)
            return CaptureFile::maxMicroseconds;
        if (seconds < std::numeric_limits<std::int64_t>::min() / 1000000)
            return std::numeric_limits<std::int64_t>::min();
        return seconds * 1000000 + micro;
    }

    juce::String describeLinkType (int linkType)
    {
        if (const char* name = pcap_datalink_val_to_description (linkType))
            return juce::String (name);
        return "link type " + juce::String (linkType);
    }
}

bool CaptureFile::canRead (int linkType)
{
    // These are the link types findUdp() has a case for; a new one has to be added in both places.
    switch (linkType)
    {
        case DLT_EN10MB:
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_NULL:
        case DLT_LOOP:
            return true;
        default:
            return false;
    }
}

// The outputs are set only on success. payload points into record, so it lasts no longer than the
// record does.
bool CaptureFile::findUdp (int linkType, const unsigned char* record, std::size_t captured, const unsigned char*& payload,
                           int& length, std::uint16_t& sourcePort, std::uint16_t& destinationPort)
{
    std::size_t offset = 0;
    switch (linkType)
    {
        case DLT_EN10MB:
            if (! ipInEthernet (record, captured, offset))
                return false;
            break;
        case DLT_LINUX_SLL:
            if (captured < 16 || (get16 (record + 14) != etherIPv4 && get16 (record + 14) != etherIPv6))
                return false;
            offset = 16;
            break;
        case DLT_LINUX_SLL2:
            if (captured < 20 || (get16 (record) != etherIPv4 && get16 (record) != etherIPv6))
                return false;
            offset = 20;
            break;
        case DLT_NULL:
        case DLT_LOOP:
            // The address family, in the byte order of the machine that captured; the IP
            // version says the same more simply.
            offset = 4;
            break;
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6:
            break;
        default:
            return false;
    }
    // The sizes are unsigned: without this, captured - offset would wrap to a huge number for a
    // record shorter than its link header.
    if (captured <= offset)
        return false;

    const unsigned char* udp = nullptr;
    std::size_t udpSize = 0;
    if (! udpInIp (record + offset, captured - offset, udp, udpSize) || udpSize < 8)
        return false;
    // This length includes the 8-byte header, so 8 means an empty payload. It may be less than the
    // IP packet has room for, and what lies past it is ignored.
    const std::size_t udpLength = get16 (udp + 4);
    if (udpLength < 8 || udpLength > udpSize)
        return false;
    sourcePort = get16 (udp);
    destinationPort = get16 (udp + 2);
    payload = udp + 8;
    length = static_cast<int> (udpLength - 8);
    return true;
}

bool CaptureFile::read (const juce::File& file, std::uint16_t port, Contents& contents, juce::String& error)
{
    const auto path = file.getFullPathName();
    if (file.isDirectory())
    {
        error = path + " is a folder, not a capture file.";
        return false;
    }
    if (! file.existsAsFile())
    {
        error = "There is no capture file " + path + ".";
        return false;
    }
    // Looked at before opening, because opening a pipe for reading waits until someone writes to
    // it.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = path + " is not a capture file: it is a pipe or a device.";
        return false;
    }
    if (info.st_size > maxFileBytes)
    {
        error = path + " is too large to replay: " + juce::File::descriptionOfSizeInBytes (info.st_size) + ", more than "
              + juce::File::descriptionOfSizeInBytes (maxFileBytes) + ".";
        return false;
    }

    char reason[PCAP_ERRBUF_SIZE] = {};
    // Asking for microseconds makes libpcap scale files with nanosecond times, so tv_usec means
    // the same for both.
    pcap_t* capture = pcap_open_offline_with_tstamp_precision (path.toRawUTF8(), PCAP_TSTAMP_PRECISION_MICRO, reason);
    if (capture == nullptr)
    {
        error = path + " is not a capture file that can be replayed (pcap or pcapng): " + juce::String (reason) + ".";
        return false;
    }
    const int linkType = pcap_datalink (capture);
    if (! canRead (linkType))
    {
        pcap_close (capture);
        error = path + " holds " + describeLinkType (linkType)
              + " records, which cannot be replayed: only Ethernet, raw IP, Linux cooked and loopback captures can.";
        return false;
    }

    // Filled apart from contents, which stays as the caller left it if reading fails halfway.
    Contents read;
    juce::String damage;
    std::uint64_t outOfTime = 0;
    for (;;)
    {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int result = pcap_next_ex (capture, &header, &data);
        // For a file this result means its end; anything else but 1 is an error.
        if (result == PCAP_ERROR_BREAK)
            break;
        if (result != 1)
        {
            // Copied now, since the text belongs to the handle closed below.
            damage = juce::String (pcap_geterr (capture));
            break;
        }
        const unsigned char* payload = nullptr;
        int length = 0;
        std::uint16_t source = 0, destination = 0;
        // A record the capture cut short (caplen < len) is whole only if its UDP length fits.
        if (! findUdp (linkType, data, header->caplen, payload, length, source, destination)
            || (port != 0 && source != port && destination != port))
        {
            ++read.passedOver;
            continue;
        }
        const auto size = static_cast<std::size_t> (length);
        // A payload is at most 65,527 bytes, so it fits in a fresh chunk. If 1,000 bytes are left
        // and 1,200 come, those 1,000 stay unused.
        const bool newChunk = read.chunks.empty() || read.chunks.back().size() + size > chunkBytes;
        // A new chunk is charged in full, as reserve() takes it all at once, and the limit is
        // tested before the memory is taken.
        if (read.heldBytes + recordBytes + (newChunk ? chunkBytes : 0) > maxHeldBytes)
        {
            pcap_close (capture);
            error = path + " holds more datagrams than a replay can hold: more than "
                  + juce::File::descriptionOfSizeInBytes (static_cast<juce::int64> (maxHeldBytes))
                  + " with what it takes to keep each one, too much to replay.";
            return false;
        }
        if (newChunk)
        {
            read.chunks.emplace_back();
            // With the full size reserved, the inserts below never reallocate.
            read.chunks.back().reserve (chunkBytes);
            read.heldBytes += chunkBytes;
        }
        auto& chunk = read.chunks.back();
        Datagram datagram;
        datagram.microseconds = toMicroseconds (header->ts);
        if (datagram.microseconds == maxMicroseconds)
            ++outOfTime;
        // Taken before the insert, while the chunk's size is still where this payload starts. For
        // 500 bytes in the third chunk: 2 * 1048576 + 500 = 2097652, which payload() divides back
        // into chunk 2, place 500.
        datagram.offset = (read.chunks.size() - 1) * chunkBytes + chunk.size();
        datagram.length = length;
        datagram.sourcePort = source;
        datagram.destinationPort = destination;
        // libpcap may reuse data at the next read, so the bytes must be copied now.
        chunk.insert (chunk.end(), payload, payload + length);
        read.datagrams.push_back (datagram);
        read.heldBytes += recordBytes;
    }
    pcap_close (capture);

    const auto count = static_cast<int> (read.datagrams.size());
    // Comes before the plain count == 0 case, so that a damaged file is reported as damaged and
    // not as holding no datagrams.
    if (damage.isNotEmpty())
    {
        if (count == 0)
        {
            error = path + " is damaged or cut short before its first UDP datagram (" + damage + "): nothing is replayed.";
            return false;
        }
        read.warning = path + " is damaged or cut short after " + juce::String (count) + " datagram" + (count == 1 ? "" : "s")
                     + " (" + damage + "): only those are replayed.";
    }
    if (outOfTime > 0 && count > 0)
    {
        if (read.warning.isNotEmpty())
            read.warning << " ";
        read.warning << path << ": " << juce::String (outOfTime) << (outOfTime == 1 ? " datagram carries" : " datagrams carry")
                     << " a time past the year 294,247, which cannot be replayed as it stands: taken as the latest time that can be.";
    }
    if (count == 0)
    {
        error = path + " holds no UDP datagrams" + (port != 0 ? " to or from port " + juce::String (port) : juce::String())
              + " to replay.";
        return false;
    }
    contents = std::move (read);
    return true;
}

#pragma once

#include "network/SocketAddress.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** How the message monitor writes one datagram as lines of text. Pure functions of the bytes,
    run on the message thread: a length or a string in the datagram is never trusted, so the text
    is bounded whatever arrives, and bytes that are not printable are shown as \xNN. */
namespace MonitorFormat
{
    /** At most this many lines per datagram; the rest is summed up in one line. */
    constexpr int maxLines = 64;
    /** Strings and addresses are cut to this many characters. */
    constexpr int maxTextLength = 80;
    /** How many bytes of something that is not OSC are shown in hex. */
    constexpr int hexBytesShown = 16;

    /** An OSC message on one line ("/player ,ff 0.5 -1"); a bundle as its time tag with its
        messages and nested bundles indented below; anything else as "not OSC" with its length
        and first bytes in hex. */
    juce::StringArray describe (const char* bytes, int length);

    /** The line above a datagram: arrival time (local, to the millisecond), sender and length. */
    juce::String describeArrival (juce::int64 arrivalMilliseconds, std::uint32_t senderAddress,
                                  std::uint16_t senderPort, int length);
    /** The same for a sender of either family ("[::1]:57120" for IPv6). */
    juce::String describeArrival (juce::int64 arrivalMilliseconds, const SocketAddress& sender, int length);

    /** A bundle's time tag: "immediately" for (0, 1), else the UTC time it names. */
    juce::String describeTimeTag (std::uint32_t seconds, std::uint32_t fraction);
}

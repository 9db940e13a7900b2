/*
 * Turns one received datagram into lines of text for a monitor display, along with a heading for
 * its arrival and a readable form of OSC time tags. The bytes are tried as an OSC bundle, then as
 * an OSC message, and otherwise shown as a short hex dump. Decoded packets are also measured
 * against the datagram, so that a partial decode gets a line of its own. Text taken from the
 * packet passes through one escaping step before it is shown, and the list of lines is cut to a
 * fixed limit at the end.
 */
#include "forwarding/MonitorFormat.h"

#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <string_view>

namespace
{
    // The bytes lie outside ASCII, so they go through CharPointer_UTF8; a plain juce::String
    // constructor expects ASCII.
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** Printable ASCII as it is, everything else as \xNN, cut to the longest text shown. */
    juce::String printable (std::string_view text)
    {
        juce::String shown;
        // Counts bytes of the source, not characters shown: an escaped byte takes four characters
        // but counts as one.
        int written = 0;
        for (const char c : text)
        {
            // Tested only when another byte is waiting, so a text of exactly maxTextLength bytes
            // is shown whole, without the ellipsis.
            if (written >= MonitorFormat::maxTextLength)
                return shown + ellipsis;
            const auto byte = static_cast<unsigned char> (c);
            // The backslash is escaped too, as \x5c, so that a literal "\x41" in the packet can't
            // be mistaken for an escaped byte.
            if (byte >= 0x20 && byte < 0x7f && byte != '\\')
                shown << static_cast<char> (byte);
            else
                shown << "\\x" << juce::String::toHexString (static_cast<int> (byte)).paddedLeft ('0', 2);
            ++written;
        }
        return shown;
    }

    juce::String describeMessage (const OSC::Message& message)
    {
        const auto tags = message.getTypeTags();
        juce::String line = printable (message.getAddressView()) + " " + printable (tags);
        // The message keeps its values in one list per type, so each type has its own position.
        // With the tags ",ifi" the second i takes getInts()[1], while the f takes getFloats()[0].
        size_t nextInt = 0, nextFloat = 0, nextString = 0, nextMidi = 0;
        // Starts at 1 because an OSC type tag string begins with a comma, which stands for no
        // value.
        for (size_t tag = 1; tag < tags.size(); ++tag)
        {
            switch (tags[tag])
            {
                case 'i':
                    // A tag may have no value behind it when the packet is cut short. The bounds
                    // check then leaves the value out and the loop goes on to the next tag; the
                    // other types do the same.
                    if (nextInt < message.getInts().size())
                        line << " " << message.getInts()[nextInt++];
                    break;
                case 'f':
                    if (nextFloat < message.getFloats().size())
                        line << " " << juce::String (message.getFloats()[nextFloat++]);
                    break;
                case 's':
                    if (nextString < message.getStrings().size())
                    {
                        const auto& text = message.getStrings()[nextString++];
                        line << " \"" << printable ({ text.data(), text.size() }) << "\"";
                    }
                    break;
                case 'm':
                    if (nextMidi < message.getMidi().size())
                        line << " midi " << juce::String::toHexString (static_cast<juce::int64> (message.getMidi()[nextMidi++])).paddedLeft ('0', 8);
                    break;
                default:
                    // Our decoder stops at a type it does not know; so does the line.
                    return line + " (values of type " + printable ({ &tags[tag], 1 }) + " and after are not shown)";
            }
        }
        return line;
    }

    // Adds a heading for the bundle, then its messages one step further in, then each nested
    // bundle by recursion at depth + 1. Messages are listed ahead of nested bundles, so the lines
    // may not follow the order of the elements in the datagram.
    void describeBundle (const OSC::Bundle& bundle, int depth, juce::StringArray& lines)
    {
        const juce::String indent (juce::String::repeatedString ("    ", depth));
        lines.add (indent + "#bundle " + MonitorFormat::describeTimeTag (bundle.getTimeTagSeconds(), bundle.getTimeTagFraction()));
        for (int i = 0; i < bundle.getNumMessages(); ++i)
            if (const auto* message = bundle.getMessage (i))
                lines.add (indent + "    " + describeMessage (*message));
        for (int i = 0; i < bundle.getNumBundles(); ++i)
            if (const auto* nested = bundle.getBundle (i))
                describeBundle (*nested, depth + 1, lines);
    }

    juce::String hexBytes (const char* bytes, int length)
    {
        juce::String hex;
        const int shown = juce::jmin (length, MonitorFormat::hexBytesShown);
        // The cast to unsigned char comes first because char may be signed: 0xff would otherwise
        // widen to -1 and print as ffffffff instead of ff.
        for (int i = 0; i < shown; ++i)
            hex << (i > 0 ? " " : "") << juce::String::toHexString (static_cast<int> (static_cast<unsigned char> (bytes[i]))).paddedLeft ('0', 2);
        if (length > shown)
            hex << " " << ellipsis;
        return hex;
    }

    /** Says so when what was decoded does not account for every byte: the decoder never reads
        past an argument or element that is cut short, and stops at what it does not understand. */
    void noteUndecoded (OSC::OscBase& packet, const char* bytes, int length, bool sameBytes, juce::StringArray& lines)
    {
        const int decoded = packet.getSize();
        // A bundle's elements come back messages first, so only its size can be compared.
        const bool whole = decoded == length && (! sameBytes || std::memcmp (packet.getData(), bytes, static_cast<size_t> (length)) == 0);
        // The sizes are compared before memcmp runs, so it reads exactly length bytes and only
        // when both sides have that many.
        if (! whole)
            lines.add ("(not all of its " + juce::String (length) + " bytes decode as OSC: it is cut short or not understood)");
    }
}

juce::StringArray MonitorFormat::describe (const char* bytes, int length)
{
    juce::StringArray lines;
    // From here on length is never negative, and it is zero whenever bytes is null, so the hex
    // dump below isn't reached without data.
    if (bytes == nullptr || length < 0)
        length = 0;

    if (OSC::isBundle (bytes, length))
    {
        // A few kilobytes: made once per datagram shown, on the message thread.
        auto bundle = std::make_unique<OSC::Bundle> (bytes, length);
        describeBundle (*bundle, 0, lines);
        noteUndecoded (*bundle, bytes, length, false, lines);
    }
    else if (OSC::isMessage (bytes, length))
    {
        OSC::Message message (bytes, length);
        lines.add (describeMessage (message));
        noteUndecoded (message, bytes, length, true, lines);
    }
    else
    {
        lines.add ("not OSC, " + juce::String (length) + (length == 1 ? " byte" : " bytes")
                   + (length > 0 ? ": " + hexBytes (bytes, length) : juce::String()));
    }

    if (lines.size() > maxLines)
    {
        // One line of the limit is kept for the note itself. With a limit of 10 and 12 lines,
        // hidden is 3: nine lines stay and the note makes ten.
        const int hidden = lines.size() - (maxLines - 1);
        lines.removeRange (maxLines - 1, hidden);
        lines.add (ellipsis + " " + juce::String (hidden) + " more lines");
    }
    return lines;
}

juce::String MonitorFormat::describeArrival (juce::int64 arrivalMilliseconds, std::uint32_t senderAddress,
                                             std::uint16_t senderPort, int length)
{
    return describeArrival (arrivalMilliseconds, SocketAddress::fromIPv4 (senderAddress, senderPort), length);
}

juce::String MonitorFormat::describeArrival (juce::int64 arrivalMilliseconds, const SocketAddress& sender, int length)
{
    const juce::Time arrival (arrivalMilliseconds);
    // juce::Time formats in the machine's local time zone, unlike the time tags, which are shown
    // in UTC. The format codes have no milliseconds, so they are added by hand, padded to three
    // digits.
    return arrival.formatted ("%H:%M:%S.") + juce::String (arrival.getMilliseconds()).paddedLeft ('0', 3) + "  "
         + juce::String (sender.toStringWithPort()) + "  " + juce::String (length) + (length == 1 ? " byte" : " bytes");
}

juce::String MonitorFormat::describeTimeTag (std::uint32_t seconds, std::uint32_t fraction)
{
    // OSC reserves this one value, 0 seconds and fraction 1, for "immediately"; it is no point in
    // time.
    if (seconds == 0 && fraction == 1)
        return "immediately";
    // Seconds since 1900; times before 1970 are shown as the raw tag.
    constexpr std::uint32_t unixEpoch = 2208988800u;
    // This test also keeps the unsigned subtraction below from wrapping round to a date far in the
    // future.
    if (seconds < unixEpoch)
        return "at time tag " + juce::String (seconds) + "." + juce::String::toHexString (static_cast<juce::int64> (fraction)).paddedLeft ('0', 8);
    const std::time_t unixSeconds = static_cast<std::time_t> (seconds - unixEpoch);
    std::tm utc {};
    // Fills the caller's own struct, whereas gmtime would hand back storage shared across the
    // process.
    gmtime_r (&unixSeconds, &utc);
    char text[32] = {};
    std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &utc);
    // The fraction counts in units of 1/2^32 second, so 0x80000000 gives 500. The product needs 64
    // bits, and the shift rounds down, so the largest fraction gives 999 and never 1000.
    const auto milliseconds = static_cast<int> ((static_cast<std::uint64_t> (fraction) * 1000u) >> 32);
    return "at " + juce::String (text) + "." + juce::String (milliseconds).paddedLeft ('0', 3) + " UTC";
}

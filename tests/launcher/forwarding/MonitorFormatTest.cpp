// The message monitor's text for a datagram, from bytes built by hand here (not by our encoder):
// messages, nested bundles, garbage, datagrams cut short and the largest the game sends.
#include "forwarding/MonitorFormat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
    /** OSC bytes, written out as the format says: padded strings and big-endian words. */
    struct Bytes
    {
        // A std::string holds zero bytes like any others, so its size is the exact length of the
        // packet, padding included.
        std::string data;

        Bytes& text (const std::string& s)
        {
            data += s;
            // Adds one to four zeros, never none, because an OSC string needs a terminator even
            // when its length is already a multiple of four: "/player" (7) gets one and "blue" (4)
            // gets four.
            data.append (4 - s.size() % 4, '\0');
            return *this;
        }
        Bytes& word (std::uint32_t w)
        {
            // Most significant byte first whatever the machine's own order, so 3 becomes 00 00 00
            // 03.
            for (int shift = 24; shift >= 0; shift -= 8)
                data.push_back (static_cast<char> ((w >> shift) & 0xff));
            return *this;
        }
        Bytes& f (float value)
        {
            std::uint32_t w;
            // Copies the bit pattern and not the value, so 0.5f goes out as the word 3f000000.
            std::memcpy (&w, &value, 4);
            return word (w);
        }
        Bytes& element (const Bytes& inner)
        {
            // A bundle element is preceded by its size in bytes, which does not count the size
            // word itself.
            word (static_cast<std::uint32_t> (inner.data.size()));
            data += inner.data;
            return *this;
        }
        static Bytes bundle (std::uint32_t seconds, std::uint32_t fraction)
        {
            Bytes b;
            // The explicit length of 8 keeps the zero that ends the tag; without it the assignment
            // would stop after seven characters and shift everything that follows.
            b.data.assign ("#bundle\0", 8);
            // The chained calls return a reference to the local b, and returning by value copies
            // it before b goes away.
            return b.word (seconds).word (fraction);
        }
    };

    Bytes playerMessage()
    {
        // 36 bytes in all: 8 for the address, 8 for the type tags, 12 for the three numbers and 8
        // for the string. The cut cases below count on this layout.
        return Bytes().text ("/player").text (",ffis").f (0.5f).f (-2.25f).word (static_cast<std::uint32_t> (-7)).text ("blue");
    }

    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };

    std::string largeMessage()
    {
        // 16383 bytes, the most a datagram brings through the game's socket: one long string
        // whose padding is cut off.
        Bytes b;
        b.text ("/big").text (",s");
        // The address and type tags take 12 bytes, which leaves 16371: 16370 letters and one
        // terminating zero. Full padding would need one more byte, for 16384.
        const int room = 16383 - static_cast<int> (b.data.size());
        b.data.append (static_cast<size_t> (room - 1), 'x');
        b.data.push_back ('\0');
        return b.data;
    }

    // Converts to standard strings so that GoogleTest can compare the whole list at once and print
    // both sides when they differ.
    std::vector<std::string> toStd (const juce::StringArray& lines)
    {
        std::vector<std::string> result;
        for (const auto& line : lines)
            result.push_back (line.toStdString());
        return result;
    }

    // Written as UTF-8 bytes, so the expected text does not depend on the source file's encoding,
    // and joined with + so that no following letter is read as part of the last hex escape.
    const std::string ellipsis = "\xe2\x80\xa6";
}

TEST (MonitorFormatTest, DescribesEachKindOfDatagram)
{
    // A time tag of 0 seconds and fraction 1 is OSC's special value for "immediately", not a
    // moment in 1900.
    const auto inner = Bytes::bundle (0, 1).element (Bytes().text ("/inner").text (",i").word (3));
    // 2026-12-15 10:52:35.500 UTC in seconds since 1900.
    const std::uint32_t seconds = 1765795955u + 2208988800u;
    // The fraction counts in units of 1/2^32 second, so 0x80000000 is half a second and shows as
    // .500.
    const auto nested = Bytes::bundle (seconds, 0x80000000u).element (playerMessage()).element (inner);

    // Removes the last 6 of 96 bytes, which damages only the inner bundle. The second element then
    // no longer fits its stated size, so the header and the first message are still shown,
    // followed by the note.
    const auto cut = nested.data.substr (0, nested.data.size() - 6);
    // Byte 28 is where the string argument starts, so the three numbers survive whole and the
    // expected type tags shrink to ",ffi".
    const auto cutMessage = playerMessage().data.substr (0, 28);

    const Case cases[] = {
        { "a message with every kind of argument", playerMessage().data, { "/player ,ffis 0.5 -2.25 -7 \"blue\"" } },
        { "a message without arguments", Bytes().text ("/quit").text (",").data, { "/quit ," } },
        { "a nested bundle", nested.data,
          { "#bundle at 2025-12-15 10:52:35.500 UTC", "    /player ,ffis 0.5 -2.25 -7 \"blue\"", "    #bundle immediately",
            "        /inner ,i 3" } },
        { "garbage", std::string ("\x01\x02\xfe\xff garbage that goes on and on", 31),
          { "not OSC, 31 bytes: 01 02 fe ff 20 67 61 72 62 61 67 65 20 74 68 61 " + ellipsis } },
        { "one byte", std::string ("\0", 1), { "not OSC, 1 byte: 00" } },
        { "nothing at all", std::string(), { "not OSC, 0 bytes" } },
        { "a bundle cut short", cut,
          { "#bundle at 2025-12-15 10:52:35.500 UTC", "    /player ,ffis 0.5 -2.25 -7 \"blue\"",
            "(not all of its " + std::to_string (cut.size()) + " bytes decode as OSC: it is cut short or not understood)" } },
        { "a message cut in its arguments", cutMessage,
          { "/player ,ffi 0.5 -2.25 -7", "(not all of its 28 bytes decode as OSC: it is cut short or not understood)" } },
        { "a string without its end", Bytes().text ("/s").text (",s").data + "abc",
          { "/s ,", "(not all of its 11 bytes decode as OSC: it is cut short or not understood)" } },
        { "unprintable bytes in the address and a string",
          Bytes().text (std::string ("/a\x1b[2J", 6)).text (",s").text ("\n\xc3").data,
          { "/a\\x1b[2J ,s \"\\x0a\\xc3\"" } },
        { "a type this decoder stops at", Bytes().text ("/d").text (",di").word (1).word (2).word (3).data,
          { "/d ,di (values of type d and after are not shown)",
            "(not all of its 20 bytes decode as OSC: it is cut short or not understood)" } },
        // No whole OSC packet is 16383 bytes long (packets are multiples of four): this is what a
        // longer one cut to the receive limit looks like.
        { "16383 bytes", largeMessage(),
          { "/big ,s \"" + std::string (80, 'x') + ellipsis + "\"",
            "(not all of its 16383 bytes decode as OSC: it is cut short or not understood)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The length goes along with the pointer because the packets contain zeros, and one case
        // is empty.
        EXPECT_EQ (toStd (MonitorFormat::describe (c.bytes.data(), static_cast<int> (c.bytes.size()))), c.lines);
    }
}

TEST (MonitorFormatTest, ABundleOfThousandsOfMessagesShowsABoundedNumberOfLines)
{
    auto bundle = Bytes::bundle (0, 1);
    // With the bundle's own header this makes 1001 lines. The last line shown replaces the rest:
    // 938 left out means 63 were kept, so the limit works out at 64 with the closing line.
    for (int i = 0; i < 1000; ++i)
        bundle.element (Bytes().text ("/n").text (",i").word (static_cast<std::uint32_t> (i)));
    const auto lines = MonitorFormat::describe (bundle.data.data(), static_cast<int> (bundle.data.size()));
    ASSERT_EQ (lines.size(), MonitorFormat::maxLines);
    EXPECT_EQ (lines[1], "    /n ,i 0");
    EXPECT_EQ (lines[MonitorFormat::maxLines - 1].toStdString(), ellipsis + " 938 more lines");

    // Bundles nested far deeper than any sender would: shown down to the decoder's limit, no further.
    std::string deep = Bytes::bundle (0, 1).element (Bytes().text ("/leaf").text (",")).data;
    // Each pass wraps the previous bytes in another bundle, giving 101 nested levels around a
    // single message, which tests the limit on depth and not the one on lines.
    for (int level = 0; level < 100; ++level)
        deep = Bytes::bundle (0, 1).element (Bytes { deep }).data;
    const auto deepLines = MonitorFormat::describe (deep.data(), static_cast<int> (deep.size()));
    EXPECT_LE (deepLines.size(), MonitorFormat::maxLines);
    EXPECT_TRUE (deepLines[deepLines.size() - 1].contains ("cut short or not understood"));
}

TEST (MonitorFormatTest, ArrivalAndTimeTags)
{
    // JUCE counts months from 0, so 11 is December, and the final true means local time. The
    // arrival text is expected in local time too, so the result is the same in every time zone.
    const juce::Time local (2026, 11, 15, 10, 52, 35, 7, true);
    // The address is passed in network byte order: c0 a8 01 05 reads as 192.168.1.5.
    EXPECT_EQ (MonitorFormat::describeArrival (local.toMilliseconds(), htonl (0xc0a80105), 57120, 176),
               "10:52:35.007  192.168.1.5:57120  176 bytes");
    EXPECT_EQ (MonitorFormat::describeTimeTag (0, 1), "immediately");
    // 2208988800 is the number of seconds from 1900 to 1970, so this tag falls exactly on the
    // start of Unix time.
    EXPECT_EQ (MonitorFormat::describeTimeTag (2208988800u, 0), "at 1970-01-01 00:00:00.000 UTC");
    // Five seconds into 1900 lies before 1970, and such a tag is shown raw, with the seconds in
    // decimal and the fraction in hexadecimal.
    EXPECT_EQ (MonitorFormat::describeTimeTag (5, 0x40000000u), "at time tag 5.40000000");
}

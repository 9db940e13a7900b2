/*
 * Puts OSC packets into a byte stream and takes them out again, by size prefix or by SLIP. encode
 * writes one frame and append wraps it for a growing buffer. On the receiving side setInput lends
 * bytes to a Decoder and next is called until it returns false; frame, header and the flags carry
 * an unfinished frame over to the next input. A refused frame is stepped over and decoding resumes
 * after it, except when a declared size is so large that the decoder stays broken until reset.
 */
#include "network/OscStreamFraming.h"

#include <algorithm>
#include <cstring>

// For 10 bytes this is 14 with a size prefix and 22 with SLIP.
int OscStreamFraming::maxEncodedSize(Framing framing, int length)
{
    if (framing == Framing::sizePrefixed)
        return 4 + length;
    // Every byte may need escaping, and END goes on both sides.
    return 2 * length + 2;
}

int OscStreamFraming::encode(Framing framing, const char* packet, int length, char* out, int capacity)
{
    if (length < 0 || length > maxFrameSize)
        return -1;
    if (framing == Framing::sizePrefixed)
    {
        if (capacity < 4 + length)
            return -1;
        // Most significant byte first: a length of 300 is written as 00 00 01 2C. An empty packet
        // is still a frame here, four zero bytes.
        const auto size = static_cast<std::uint32_t>(length);
        out[0] = static_cast<char>(size >> 24);
        out[1] = static_cast<char>(size >> 16);
        out[2] = static_cast<char>(size >> 8);
        out[3] = static_cast<char>(size);
        std::memcpy(out + 4, packet, static_cast<std::size_t>(length));
        return 4 + length;
    }

    if (length == 0)
        return 0;
    // The exact size is counted before anything is written, so a buffer that is too small stays
    // untouched. The bytes 41 C0 42 need 2 + 3 + 1 = 6 and become C0 41 DB DC 42 C0.
    int needed = 2 + length;
    for (int i = 0; i < length; ++i)
    {
        const auto c = static_cast<unsigned char>(packet[i]);
        if (c == slipEnd || c == slipEsc)
            ++needed;
    }
    if (capacity < needed)
        return -1;
    char* o = out;
    *o++ = static_cast<char>(slipEnd);
    for (int i = 0; i < length; ++i)
    {
        const auto c = static_cast<unsigned char>(packet[i]);
        if (c == slipEnd)
        {
            *o++ = static_cast<char>(slipEsc);
            *o++ = static_cast<char>(slipEscEnd);
        }
        else if (c == slipEsc)
        {
            *o++ = static_cast<char>(slipEsc);
            *o++ = static_cast<char>(slipEscEsc);
        }
        else
            *o++ = static_cast<char>(c);
    }
    *o++ = static_cast<char>(slipEnd);
    return static_cast<int>(o - out);
}

// Grows out to the worst case, encodes in place, then trims to what was written, or back to the
// old size on failure. packet must not point into out, because the resize may move its storage.
bool OscStreamFraming::append(Framing framing, const char* packet, int length, std::vector<char>& out)
{
    if (length < 0 || length > maxFrameSize)
        return false;
    const auto before = out.size();
    out.resize(before + static_cast<std::size_t>(maxEncodedSize(framing, length)));
    const int written = encode(framing, packet, length, out.data() + before, maxEncodedSize(framing, length));
    out.resize(before + static_cast<std::size_t>(std::max(written, 0)));
    return written >= 0;
}

// The buffer gets its full size at once and is not resized later, so a whole frame fits and
// writing to it needs no bounds growth.
OscStreamFraming::Decoder::Decoder(Framing framing_)
    : framing(framing_), frame(static_cast<std::size_t>(maxFrameSize))
{
}

// Also the only way out of the broken state. The header bytes need no clearing, as headerRead at 0
// makes them be overwritten before use.
void OscStreamFraming::Decoder::reset()
{
    frameLength = 0;
    input = nullptr;
    inputLeft = 0;
    headerRead = 0;
    declared = 0;
    skipping = 0;
    escaped = false;
    discarding = false;
    broken = false;
}

// Replaces whatever input was left but keeps the state of an unfinished frame, which the new bytes
// continue.
void OscStreamFraming::Decoder::setInput(const char* data, int length)
{
    input = data;
    inputLeft = std::max(length, 0);
}

bool OscStreamFraming::Decoder::next(const char*& data, int& length)
{
    if (broken)
        return false;
    return framing == Framing::sizePrefixed ? nextSizePrefixed(data, length) : nextSlip(data, length);
}

// headerRead stays at 4 while the body is being collected, so it covers both header and body.
bool OscStreamFraming::Decoder::isMidFrame() const
{
    if (framing == Framing::sizePrefixed)
        return headerRead > 0 || skipping > 0;
    return frameLength > 0 || escaped || discarding;
}

// Each turn goes through up to three stages, stepping over a refused body, reading the header and
// taking the body, and returns false wherever the input runs out. The members then say where to
// resume.
bool OscStreamFraming::Decoder::nextSizePrefixed(const char*& data, int& length)
{
    for (;;)
    {
        // For a declared 70000 with 1000 bytes at hand, 69000 remain to be stepped over in later
        // inputs.
        if (skipping > 0)
        {
            const auto n = std::min<std::uint32_t>(skipping, static_cast<std::uint32_t>(inputLeft));
            input += n;
            inputLeft -= static_cast<int>(n);
            skipping -= n;
            if (skipping > 0)
                return false;
        }
        if (headerRead < 4)
        {
            if (headerRead == 0 && inputLeft > 0)
                ++framesBegun;
            while (headerRead < 4 && inputLeft > 0)
            {
                header[headerRead++] = static_cast<unsigned char>(*input++);
                --inputLeft;
            }
            if (headerRead < 4)
                return false;
            // Each byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24
            // as an int would reach the sign bit.
            declared = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
                       | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
            frameLength = 0;
            // Compared as unsigned, before the cast to int further down, so a size with its top
            // bit set is refused here instead of turning negative.
            if (declared > static_cast<std::uint32_t>(maxFrameSize))
            {
                ++framesTooLarge;
                if (declared > maxSkippedSize)
                {
                    broken = true;
                    return false;
                }
                skipping = declared;
                headerRead = 0;
                continue;
            }
        }

        // A declared size of 0 needs nothing more and is handed back at once as an empty frame.
        const int need = static_cast<int>(declared) - frameLength;
        if (frameLength == 0 && inputLeft >= need)
        {
            // Whole in what was just read: handed back where it lies.
            data = input;
            length = need;
            input += need;
            inputLeft -= need;
            headerRead = 0;
            return true;
        }
        // A body split over inputs is gathered in frame: of 8 declared bytes, 3 arrive and are
        // copied, then the next input supplies the 5 still needed at offset 3.
        const int n = std::min(need, inputLeft);
        std::memcpy(frame.data() + frameLength, input, static_cast<std::size_t>(n));
        frameLength += n;
        input += n;
        inputLeft -= n;
        if (frameLength < static_cast<int>(declared))
            return false;
        data = frame.data();
        length = frameLength;
        frameLength = 0;
        headerRead = 0;
        return true;
    }
}

// Removes the escaping byte by byte into frame, so data points there even when the whole frame lay
// in one input.
bool OscStreamFraming::Decoder::nextSlip(const char*& data, int& length)
{
    while (inputLeft > 0)
    {
        auto c = static_cast<unsigned char>(*input++);
        --inputLeft;
        // END is tested before the discarding flag, so it ends a refused frame too and the next
        // one starts afresh.
        if (c == slipEnd)
        {
            const bool wasEscaped = escaped;
            escaped = false;
            if (discarding || wasEscaped)
            {
                // ESC before END leaves the frame's last byte unknown: drop it.
                if (wasEscaped && ! discarding)
                    ++framesMalformed;
                discarding = false;
                frameLength = 0;
                continue;
            }
            if (frameLength == 0)
                continue;  // the END that opens a frame, or the second of a double END
            data = frame.data();
            length = frameLength;
            frameLength = 0;
            return true;
        }
        if (discarding)
            continue;
        // A frame that opens with an escape is counted at the escape byte; the escaped test keeps
        // its second byte from counting it again while frameLength is still 0.
        if (frameLength == 0 && ! escaped)
            ++framesBegun;
        if (escaped)
        {
            escaped = false;
            if (c == slipEscEnd)
                c = slipEnd;
            else if (c == slipEscEsc)
                c = slipEsc;
            else
            {
                // The rest is dropped up to the next END, and the flag keeps those bytes from
                // being counted as a new frame.
                ++framesMalformed;
                discarding = true;
                frameLength = 0;
                continue;
            }
        }
        else if (c == slipEsc)
        {
            escaped = true;
            continue;
        }
        // The limit applies to decoded bytes: 65507 of them fit and are returned at END, while one
        // more has the frame refused. Without this test the write below would run past the buffer.
        if (frameLength == maxFrameSize)
        {
            ++framesTooLarge;
            discarding = true;
            frameLength = 0;
            continue;
        }
        frame[static_cast<std::size_t>(frameLength++)] = static_cast<char>(c);
    }
    return false;
}

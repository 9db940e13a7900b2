/*
 * Decides from a file's type, length and first bytes whether its picture may be decoded, and only
 * then decodes it and scales it down. Both check and load go through openChecked, which has
 * readSize try the three formats in turn. A null stream with an empty problem means there is
 * simply no picture to show, while a filled problem means a refusal. RecentlyShown keeps the
 * scaled results, null images included.
 */
#include "games/Screenshot.h"

#include <cstring>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace
{
    /** How much of a file readSize is given: a GIF's extensions may come before its first frame. */
    constexpr std::size_t headerBytes = 64 * 1024;

    unsigned bigEndian16 (const unsigned char* p) { return (unsigned (p[0]) << 8) | p[1]; }
    unsigned littleEndian16 (const unsigned char* p) { return unsigned (p[0]) | (unsigned (p[1]) << 8); }
    juce::uint32 bigEndian32 (const unsigned char* p)
    {
        return (juce::uint32 (p[0]) << 24) | (juce::uint32 (p[1]) << 16) | (juce::uint32 (p[2]) << 8) | p[3];
    }

    bool pngSize (const unsigned char* p, std::size_t size, juce::int64& width, juce::int64& height)
    {
        static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        // The 24 bytes are the signature (8), the first chunk's length (4) and type (4), then
        // width and height (4 each), so the type is at 12 and the width at 16.
        if (size < 24 || std::memcmp (p, signature, sizeof (signature)) != 0 || std::memcmp (p + 12, "IHDR", 4) != 0)
            return false;
        width = bigEndian32 (p + 16);
        height = bigEndian32 (p + 20);
        return true;
    }

    bool jpegSize (const unsigned char* p, std::size_t size, juce::int64& width, juce::int64& height)
    {
        if (size < 4 || p[0] != 0xff || p[1] != 0xd8)
            return false;
        std::size_t at = 2;
        // Four bytes hold a marker and its length, so both can be read without passing the end.
        while (at + 4 <= size)
        {
            if (p[at] != 0xff)
                return false;
            const unsigned marker = p[at + 1];
            if (marker == 0xff)
            {
                // Only one byte is passed, since the second 0xff may itself begin the marker.
                ++at;  // fill byte
                continue;
            }
            if ((marker >= 0xd0 && marker <= 0xd8) || marker == 0x01)
            {
                at += 2;  // no length follows these
                continue;
            }
            // Markers c0 to cf begin a frame, except c4 (Huffman tables), c8 (reserved) and cc
            // (arithmetic coding conditioning).
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frame)
            {
                // A frame header has marker (2), length (2), precision (1), height (2) and width
                // (2): nine bytes, with the height before the width.
                if (at + 9 > size)
                    return false;
                height = bigEndian16 (p + at + 5);
                width = bigEndian16 (p + at + 7);
                return true;
            }
            if (marker == 0xd9 || marker == 0xda)
                return false;  // the end, or the scan, before any frame header
            // The length counts its own two bytes but not the marker: a length of 16 moves on by
            // 18. Even a length of 0 moves on by 2, so the loop ends.
            at += 2 + bigEndian16 (p + at + 2);
        }
        return false;
    }

    // As the framework's decoder walks it: blocks up to the first image descriptor.
    bool gifSize (const unsigned char* p, std::size_t size, juce::int64& width, juce::int64& height)
    {
        // The signature takes 6 bytes and the screen descriptor 7; its own width and height are
        // passed over in favour of the first frame's.
        if (size < 13 || (std::memcmp (p, "GIF87a", 6) != 0 && std::memcmp (p, "GIF89a", 6) != 0))
            return false;
        std::size_t at = 13;
        // The top bit of the flags says that a colour table follows, and the low three bits give
        // its size: 7 means 2 << 7 = 256 colours of 3 bytes, so 768 bytes are skipped.
        if ((p[10] & 0x80) != 0)
            at += 3u * (2u << (p[10] & 7));
        while (at < size)
        {
            const unsigned char block = p[at++];
            if (block == ';')
                return false;
            if (block == '!')
            {
                ++at;  // the extension's label, then sub-blocks until an empty one
                // Each sub-block is a length byte and that many bytes. A length reaching past the
                // data ends both loops, and the size counts as unknown.
                while (at < size && p[at] != 0)
                    at += 1u + p[at];
                ++at;
                continue;
            }
            if (block != ',')
                continue;
            if (at + 9 > size)
                return false;
            // After the comma come left and top, two bytes each, so the width is at 4 and the
            // height at 6.
            width = littleEndian16 (p + at + 4);
            height = littleEndian16 (p + at + 6);
            return true;
        }
        return false;
    }
}

bool Screenshot::readSize (const void* data, std::size_t size, int& width, int& height)
{
    const auto* p = static_cast<const unsigned char*> (data);
    juce::int64 w = 0, h = 0;
    // The outputs are written only when one format matches; otherwise the caller's values stay as
    // they were.
    if (! pngSize (p, size, w, h) && ! jpegSize (p, size, w, h) && ! gifSize (p, size, w, h))
        return false;
    // Clamped into an int only to be reported; anything that large is refused.
    width = static_cast<int> (juce::jmin<juce::int64> (w, std::numeric_limits<int>::max()));
    height = static_cast<int> (juce::jmin<juce::int64> (h, std::numeric_limits<int>::max()));
    return true;
}

namespace
{
    /** The file opened for decoding when it passes the check; null otherwise. */
    std::unique_ptr<juce::FileInputStream> openChecked (const juce::File& file, juce::String& problem)
    {
        problem.clear();
        struct stat info {};
        // Asked before opening, because opening a named pipe to read waits for a writer. stat
        // follows links, so a link to a regular file passes; a missing file is refused here too.
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        {
            problem = "it is not a file";
            return {};
        }
        if (info.st_size > Screenshot::maxFileBytes)
        {
            problem = "it is " + juce::String (static_cast<juce::int64> (info.st_size)) + " bytes, larger than the "
                      + juce::String (Screenshot::maxFileBytes / (1024 * 1024)) + " MB a screenshot may have";
            return {};
        }

        auto in = std::make_unique<juce::FileInputStream> (file);
        // The problem stays empty, so a file that cannot be opened is treated like one that is not
        // a picture.
        if (! in->openedOk())
            return {};
        // Most headers are in the first kilobyte; a GIF's extensions may push its first frame on.
        juce::MemoryBlock header;
        int width = 0, height = 0;
        bool known = false;
        for (const std::size_t bytes : { std::size_t (1024), headerBytes })
        {
            header.reset();
            in->setPosition (0);
            in->readIntoMemoryBlock (header, static_cast<ssize_t> (bytes));
            known = Screenshot::readSize (header.getData(), header.getSize(), width, height);
            // Fewer bytes than asked for means the whole file was read, so a second, larger read
            // could find nothing more.
            if (known || header.getSize() < bytes)
                break;
        }
        if (! known)
            return {};  // not a picture the framework reads: nothing to show
        // Both limits count: 16384 x 576 is exactly maxPixels and passes, 16384 x 577 does not.
        if (width > Screenshot::maxSide || height > Screenshot::maxSide
            || juce::int64 (width) * height > Screenshot::maxPixels)
        {
            problem = "it is " + juce::String (width) + " x " + juce::String (height) + " pixels, too large to show";
            return {};
        }
        // Reading the header moved the stream on; the decoder has to begin at the first byte.
        in->setPosition (0);
        return in;
    }
}

bool Screenshot::check (const juce::File& file, juce::String& problem)
{
    return openChecked (file, problem) != nullptr || problem.isEmpty();
}

juce::Image Screenshot::load (const juce::File& file, juce::String& problem)
{
    auto in = openChecked (file, problem);
    if (in == nullptr)
        return {};
    return juce::ImageFileFormat::loadFrom (*in);
}

juce::Image Screenshot::loadWithin (const juce::File& file, int maxWidth, int maxHeight, juce::String& problem)
{
    auto image = load (file, problem);
    // A null image leaves here too, before its width of 0 is divided by.
    if (! image.isValid() || (image.getWidth() <= maxWidth && image.getHeight() <= maxHeight))
        return image;
    // The smaller ratio makes both sides fit: 1920 x 1080 within 128 x 128 gives 0.067, so 128 x
    // 72.
    const double scale = juce::jmin (maxWidth / double (image.getWidth()), maxHeight / double (image.getHeight()));
    // At least 1, as a very flat picture would round to nothing: 10000 x 10 within 128 x 128 has a
    // height of 0.128.
    const int width = juce::jmax (1, juce::roundToInt (image.getWidth() * scale));
    const int height = juce::jmax (1, juce::roundToInt (image.getHeight() * scale));
    // Halved until the last step is less than half: one step of a tenth would skip most pixels.
    while (image.getWidth() >= 2 * width && image.getHeight() >= 2 * height)
        image = image.rescaled (image.getWidth() / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality);
    // The 1920 x 1080 picture arrives here as 240 x 135, after three halvings, since 240 is less
    // than twice 128.
    return image.rescaled (width, height, juce::Graphics::highResamplingQuality);
}

juce::Image Screenshot::RecentlyShown::get (const juce::File& file, int side)
{
    if (file == juce::File())
        return {};
    // Matched by path and side alone, so a kept picture is given back without looking at the file
    // again.
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->file == file && it->side == side)
        {
            // Moves the entry to the front without copying it, which keeps the list in order of
            // last use.
            kept.splice (kept.begin(), kept, it);
            return kept.front().image;
        }

    juce::String problem;
    ++decodes;
    // The reason for a refusal is dropped here; the null image is kept, so the file is not tried
    // again while its entry lasts.
    kept.push_front ({ file, side, loadWithin (file, side, side, problem) });
    while (kept.size() > capacity)
        kept.pop_back();
    return kept.front().image;
}

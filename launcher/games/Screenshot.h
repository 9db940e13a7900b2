#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <list>

/** A game's "screenshot.png", read with care: the file comes from whoever made the game folder.
    The framework's decoders allocate whatever size a picture's header declares and crash when
    that fails, and a named pipe or device in place of the file would stop the launcher for good,
    so the size is read from the header before anything is decoded. */
namespace Screenshot
{
    /** Pictures beyond these are not decoded. A screenshot is shown within 128 x 128 pixels; a
        4K screen's picture (3840 x 2160) still decodes, into some 33 MB for a moment. */
    constexpr int maxSide = 16384;
    constexpr juce::int64 maxPixels = 4096 * 2304;
    /** Nor files larger than this: the JPEG decoder reads a file whole before it starts. */
    constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
    /** The side of the square a screenshot is shown in, in the page's units. */
    constexpr int shownSide = 128;

    /** The size a PNG, JPEG or GIF picture declares, from the first bytes of its file (for a GIF,
        its first frame's, which is what the framework decodes). False for anything else, or when
        the size is not within those bytes. */
    bool readSize (const void* data, std::size_t size, int& width, int& height);

    /** Whether file may be decoded, from its type, its size and its header alone: false when it is
        not a regular file or is beyond the limits, and then problem says why, for the user. A file
        that merely is not a picture passes (it shows nothing when decoded, as it always has). */
    bool check (const juce::File& file, juce::String& problem);

    /** The picture in file, or a null image when it fails the check or does not decode; then
        problem says why, unless the file merely does not decode. */
    juce::Image load (const juce::File& file, juce::String& problem);

    /** As load, scaled down with its proportions kept to fit within maxWidth x maxHeight pixels
        (a smaller picture is kept as it is); the full-size picture lives only while it is scaled. */
    juce::Image loadWithin (const juce::File& file, int maxWidth, int maxHeight, juce::String& problem);

    /** The last few screenshots shown, decoded and scaled down, the one used longest ago going
        first: two thousand games' pictures decoded at once would take gigabytes. */
    class RecentlyShown
    {
    public:
        explicit RecentlyShown (std::size_t capacity = 8) : capacity (capacity) {}

        /** The picture in file within side x side pixels, decoded now unless kept from before at
            that size. A file that cannot be shown gives a null image (kept too). */
        juce::Image get (const juce::File& file, int side);

        std::size_t size() const { return kept.size(); }
        /** Times a picture was decoded rather than found kept. */
        int getDecodes() const { return decodes; }

    private:
        struct Kept
        {
            juce::File file;
            int side = 0;
            juce::Image image;
        };
        const std::size_t capacity;
        std::list<Kept> kept;  // the one shown last first
        int decodes = 0;
    };
}

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

/** A game's "screenshot.png", read with care: the file comes from whoever made the game folder.
    The framework's decoders allocate whatever size a picture's header declares and crash when
    that fails, and a named pipe or device in place of the file would stop the launcher for good,
    so the size is read from the header before anything is decoded. */
namespace Screenshot
{
    /** Pictures beyond these are not decoded. A screenshot is shown within 128 x 128 pixels. */
    constexpr int maxSide = 16384;
    constexpr juce::int64 maxPixels = 4096 * 4096;

    /** The size a PNG, JPEG or GIF picture declares, from the first bytes of its file (for a GIF,
        its first frame's, which is what the framework decodes). False for anything else, or when
        the size is not within those bytes. */
    bool readSize (const void* data, std::size_t size, int& width, int& height);

    /** The picture in file, or a null image when it is not a regular file, does not decode, or
        declares a size beyond the limits; then problem says why, for the user, unless the file
        merely does not decode (which shows nothing, as it always has). */
    juce::Image load (const juce::File& file, juce::String& problem);
}

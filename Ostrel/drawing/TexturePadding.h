#pragma once

// Textures are uploaded at power-of-two sizes. Images that are not get padded: each row is
// continued with its own last byte and the last row is repeated below, so that linear filtering
// at the image's right and bottom edges does not pull in zeros.
namespace TexturePadding
{
    // Smallest power of two at least size (1 for sizes below 2).
    int nextPowerOfTwo(int size);
    bool isPowerOfTwo(int size);

    // Pads in place when needed: pixels is replaced (the old array freed with delete[]) and
    // textureWidth/textureHeight receive the texture size. Returns true when it padded.
    bool pad(unsigned char*& pixels, int width, int height, int& textureWidth, int& textureHeight);
}

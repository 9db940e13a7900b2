/*
 * Rounds images of four bytes per pixel up to power-of-two sizes: a 5 by 3 image becomes 8 by 4,
 * each 20-byte row gaining 12 filler bytes and the third row being written twice.
 */
#include "drawing/TexturePadding.h"

#include <cstring>

namespace TexturePadding
{

int nextPowerOfTwo(int size)
{
    int p = 1;
    while (p < size)
        p <<= 1;
    return p;
}

bool isPowerOfTwo(int size)
{
    return nextPowerOfTwo(size) == size;
}

bool pad(unsigned char*& pixels, int width, int height, int& textureWidth, int& textureHeight)
{
    if (isPowerOfTwo(width) && isPowerOfTwo(height))
    {
        textureWidth = width;
        textureHeight = height;
        return false;
    }
    textureWidth = nextPowerOfTwo(width);
    textureHeight = nextPowerOfTwo(height);

    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const size_t texRowBytes = static_cast<size_t>(textureWidth) * 4;
    unsigned char* padded = new unsigned char[texRowBytes * static_cast<size_t>(textureHeight)]();

    for (int y = 0; y < textureHeight; ++y)
    {
        // Rows below the image repeat its last row.
        const int sourceRow = y < height ? y : height - 1;
        // An image without rows or columns has nothing to repeat; its texture keeps the zeros that
        // the () above put there.
        if (sourceRow < 0 || rowBytes == 0)
            break;
        unsigned char* dest = padded + texRowBytes * static_cast<size_t>(y);
        std::memcpy(dest, pixels + rowBytes * static_cast<size_t>(sourceRow), rowBytes);
        std::memset(dest + rowBytes, dest[rowBytes - 1], texRowBytes - rowBytes);
    }

    // Freed only now, as the loop above reads from it; the array must come from new[].
    delete[] pixels;
    pixels = padded;
    return true;
}

}

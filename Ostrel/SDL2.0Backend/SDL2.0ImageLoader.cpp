/*
 * Turns encoded images into RGBA pixel arrays by way of SDL surfaces. Both loaders obtain a
 * surface, null on failure, and hand it to decode, which checks the pixel size, calls
 * extractPixels for the copy and frees the surface. extractPixels premultiplies images that carry
 * their own alpha. No state is shared between calls.
 */
#include "SDL2.0Backend/SDL2.0ImageLoader.h"

#include <cstring>

#include <SDL.h>
#include <SDL_image.h>

#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

namespace
{
    // Copies a locked surface of 4 or 3 bytes per pixel into new RGBA pixels, row by row.
    // Surfaces whose channels are not in R, G, B(, A) byte order are converted first.
    bool extractPixels(SDL_Surface* surface, ImageData& image)
    {
        const int bytesPerPixel = surface->format->BytesPerPixel;
        // These two formats name the byte order in memory, so the byte-wise copy below works on
        // little- and big-endian machines alike.
        const Uint32 wanted = bytesPerPixel == 4 ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
        SDL_Surface* source = surface;
        SDL_Surface* converted = nullptr;
        if (surface->format->format != wanted)
        {
            converted = SDL_ConvertSurfaceFormat(surface, wanted, 0);
            if (!converted)
                return false;
            source = converted;
        }
        if (SDL_LockSurface(source) != 0)
        {
            // Only the converted copy is released here; the surface passed in stays with decode,
            // which frees it on success and failure alike.
            if (converted)
                SDL_FreeSurface(converted);
            return false;
        }

        const int width = source->w;
        const int height = source->h;
        const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
        unsigned char* pixels = new unsigned char[pixelCount * 4];
        const unsigned char* rows = static_cast<const unsigned char*>(source->pixels);
        for (int y = 0; y < height; ++y)
        {
            // Rows can be padded, so the source advances by pitch and not by width: 5 pixels of 3
            // bytes take 15 bytes, but with rows padded to 4 bytes the pitch is 16. The
            // destination has no padding.
            const unsigned char* src = rows + static_cast<ptrdiff_t>(y) * source->pitch;
            unsigned char* dest = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
            if (bytesPerPixel == 4)
            {
                std::memcpy(dest, src, static_cast<size_t>(width) * 4);
            }
            else
            {
                for (int x = 0; x < width; ++x)
                {
                    dest[x * 4 + 0] = src[x * 3 + 0];
                    dest[x * 4 + 1] = src[x * 3 + 1];
                    dest[x * 4 + 2] = src[x * 3 + 2];
                    dest[x * 4 + 3] = 255;
                }
            }
        }
        SDL_UnlockSurface(source);
        if (converted)
            SDL_FreeSurface(converted);

        // Pixels from 3-byte sources were given alpha 255, and premultiplying by that changes
        // nothing, so they skip this pass.
        if (bytesPerPixel == 4)
            SDL2_0ImageLoader::premultiply(pixels, pixelCount);
        image.pixels = pixels;
        image.width = width;
        image.height = height;
        return true;
    }

    // Shared by both sources; "memory" or "file" in the log lines.
    // decodedWidth/decodedHeight get the surface's size even when the image is refused.
    ImageData decode(SDL_Surface* surface, const char* sourceWord, int& decodedWidth, int& decodedHeight)
    {
        ImageData image;
        // Without a surface both sizes stay 0, which keeps the size warning in the loaders silent.
        decodedWidth = 0;
        decodedHeight = 0;
        if (!surface)
        {
            DEBUG_LOG("SDL2.0ImageLoader: Could not load image from " << sourceWord << ".");
            return image;
        }
        // Surfaces of other depths, such as 8-bit palette images, are refused rather than
        // converted.
        const int bytesPerPixel = surface->format->BytesPerPixel;
        bool ok = false;
        if (bytesPerPixel == 4)
        {
            ok = extractPixels(surface, image);
        }
        else if (bytesPerPixel == 3)
        {
            DEBUG_LOG("SDL2.0ImageLoader: Image 24bit.  Assuming 24bit RGB format.");
            ok = extractPixels(surface, image);
        }
        else
        {
            DEBUG_LOG("SDL2.0ImageLoader: Could not load image. Image neither 32- or 24-bits.");
        }
        if (!ok)
            DEBUG_LOG("SDL2.0ImageLoader: Could not load image from " << sourceWord << ".");
        else
            DEBUG_LOG("SDL2.0ImageLoader: Image loaded from " << sourceWord << ".");
        // Read before the surface is freed. A refused palette image of 2000 by 10 still reports
        // its size and so triggers the warning.
        decodedWidth = surface->w;
        decodedHeight = surface->h;
        SDL_FreeSurface(surface);
        return image;
    }
}

namespace SDL2_0ImageLoader
{

void premultiply(unsigned char* pixels, size_t pixelCount)
{
    for (size_t i = 0; i < pixelCount; ++i)
    {
        // The integer part of C / 255 * A / 255 * 255, computed exactly so that opaque pixels
        // keep their colour.
        unsigned char* p = pixels + i * 4;
        // Alpha is read once and left as it is. A colour of 200 with alpha 128 becomes 25600 / 255
        // = 100; a second pass over the same pixels would darken them again.
        const unsigned int a = p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>(p[c] * a / 255u);
    }
}

ImageData loadFromMemory(const unsigned char* data, int32_t dataSize)
{
    DEBUG_LOG("SDL2.0ImageLoader: Loading image from memory.");
    SDL_Surface* surface = nullptr;
    // The stream reads straight from data without copying it, so data must stay valid until the
    // load returns. Null or empty input leaves the surface null, and decode logs the failure.
    if (data && dataSize > 0)
    {
        SDL_RWops* stream = SDL_RWFromConstMem(data, dataSize);
        if (stream)
            surface = IMG_Load_RW(stream, 1);  // closes the stream
    }
    int width = 0;
    int height = 0;
    ImageData image = decode(surface, "memory", width, height);
    if (width > 1024 || height > 1024)
        DEBUG_LOG("SDL2.0ImageLoader: Warning: image dimensions greater than 1024 (" << width << "x" << height
                  << ")");
    return image;
}

ImageData loadFromFile(const std::wstring& path)
{
    DEBUG_LOG("SDL2.0ImageLoader: Loading image from file: " << path);
    std::string utf8;
    wstringToChar(path, utf8, true);
    // A path that converts to an empty string never reaches SDL_image and fails in decode like an
    // unreadable file.
    SDL_Surface* surface = utf8.empty() ? nullptr : IMG_Load(utf8.c_str());
    int width = 0;
    int height = 0;
    ImageData image = decode(surface, "file", width, height);
    if (width > 1024 || height > 1024)
        DEBUG_LOG("SDL2.0ImageLoader: Warning: image (" << path << ") dimensions greater than 1024 (" << width
                  << "x" << height << ")");
    return image;
}

}

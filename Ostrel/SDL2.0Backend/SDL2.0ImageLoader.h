#pragma once

#include <cstdint>
#include <string>

// Decoded pixels: width * height * 4 bytes, R, G, B, A, rows top to bottom, premultiplied.
// pixels is a new[] array owned by whoever receives it (normally handed straight to the drawer);
// null with size 0 by 0 when decoding failed.
struct ImageData
{
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Decodes encoded images (PNG and whatever else SDL2_image reads) with SDL2_image.
namespace SDL2_0ImageLoader
{
    ImageData loadFromMemory(const unsigned char* data, int32_t dataSize);
    ImageData loadFromFile(const std::wstring& path);

    // Premultiplies RGBA pixels in place: each colour becomes int(C / 255 * A / 255 * 255).
    void premultiply(unsigned char* pixels, size_t pixelCount);
}

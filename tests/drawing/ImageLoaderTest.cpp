// The image loader on SDL2_image, with PNG files written by SDL2_image into a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#include "SDL2.0Backend/SDL2.0ImageLoader.h"
#include "TestLog.h"

namespace
{

std::string tempFile(const std::string& name)
{
    return TestLog::tempDirectory() + "/" + name;
}

// Widens byte by byte, which is right for ASCII paths only.
std::wstring widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Gives an empty vector when the file cannot be opened, which is why the callers check the size
// before they index.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Writes a PNG of the given SDL pixel format, each pixel's bytes taken from fill.
std::vector<unsigned char> makePNG(const std::string& name, int w, int h, Uint32 format,
                                   const std::vector<unsigned char>& pixelBytes)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format);
    EXPECT_NE(surface, nullptr) << SDL_GetError();
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the function leaves by hand.
    if (!surface)
        return {};
    const int bpp = surface->format->BytesPerPixel;
    SDL_LockSurface(surface);
    // Each pixel starts again at the first of pixelBytes, and pitch steps over unused bytes at the
    // row ends. With INDEX8 a pixel is one byte, so {1} fills the picture with palette index 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bpp; ++b)
                static_cast<unsigned char*>(surface->pixels)[y * surface->pitch + x * bpp + b] =
                    pixelBytes[static_cast<size_t>(b) % pixelBytes.size()];
    SDL_UnlockSurface(surface);
    const std::string path = tempFile(name);
    EXPECT_EQ(IMG_SavePNG(surface, path.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(surface);
    return readFile(path);
}

struct Decoded
{
    ImageData image;
    // Frees the array that the loader returned; on a failed load the pointer is null and delete[]
    // does nothing. A copy would free the array twice, so the tests build the struct in place.
    ~Decoded() { delete[] image.pixels; }
};

TEST(ImageLoaderTest, DecodesRGBAFromFileAndPremultiplies)
{
    makePNG("rgba.png", 3, 2, SDL_PIXELFORMAT_RGBA32, {200, 100, 50, 128});
    TestLog log;
    Decoded d{SDL2_0ImageLoader::loadFromFile(widen(tempFile("rgba.png")))};
    ASSERT_NE(d.image.pixels, nullptr);
    EXPECT_EQ(d.image.width, 3);
    EXPECT_EQ(d.image.height, 2);
    // Colours are multiplied by 128 / 255 and cut: 200 gives 100, 100 gives 50 and 50 gives 25.
    // Alpha stays 128.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::vector<int>(d.image.pixels + i * 4, d.image.pixels + i * 4 + 4),
                  (std::vector<int>{100, 50, 25, 128}));
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Loading image from file: "));
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Image loaded from file."));
}

TEST(ImageLoaderTest, Expands24BitPixelsToOpaque)
{
    const std::vector<unsigned char> png = makePNG("rgb.png", 3, 3, SDL_PIXELFORMAT_RGB24, {10, 20, 30});
    ASSERT_GT(png.size(), 26u);
    // Byte 25 of a PNG is the colour type: it follows the 8-byte signature, the chunk's length and
    // name, width, height and bit depth. 2 means RGB and 3 a palette. The check proves that the
    // writer did not choose another format for the fixture.
    ASSERT_EQ(png[25], 2) << "fixture is not an RGB PNG";
    TestLog log;
    Decoded d{SDL2_0ImageLoader::loadFromMemory(png.data(), static_cast<int32_t>(png.size()))};
    ASSERT_NE(d.image.pixels, nullptr);
    // The added alpha is 255, so premultiplying leaves the three colours as they were.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(std::vector<int>(d.image.pixels + i * 4, d.image.pixels + i * 4 + 4),
                  (std::vector<int>{10, 20, 30, 255}));
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Image 24bit.  Assuming 24bit RGB format."));
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Image loaded from memory."));
}

TEST(ImageLoaderTest, RefusesPalettePNG)
{
    const std::vector<unsigned char> png = makePNG("palette.png", 4, 4, SDL_PIXELFORMAT_INDEX8, {1});
    ASSERT_GT(png.size(), 26u);
    ASSERT_EQ(png[25], 3) << "fixture is not a palette PNG";
    TestLog log;
    Decoded d{SDL2_0ImageLoader::loadFromMemory(png.data(), static_cast<int32_t>(png.size()))};
    // A refused picture gives null pixels and a size of 0 by 0, the same result as for data that
    // cannot be decoded.
    EXPECT_EQ(d.image.pixels, nullptr);
    EXPECT_EQ(d.image.width, 0);
    EXPECT_EQ(d.image.height, 0);
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Could not load image. Image neither 32- or 24-bits."));
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Could not load image from memory."));
}

TEST(ImageLoaderTest, DecodeFailuresGiveNoPixels)
{
    // Begins like the PNG signature and departs from it at the fifth byte.
    const unsigned char garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    {
        TestLog log;
        Decoded d{SDL2_0ImageLoader::loadFromMemory(garbage, sizeof(garbage))};
        EXPECT_EQ(d.image.pixels, nullptr);
        EXPECT_EQ(d.image.width, 0);
        EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Could not load image from memory."));
    }
    {
        TestLog log;
        Decoded d{SDL2_0ImageLoader::loadFromFile(L"/nonexistent/folder/none.png")};
        EXPECT_EQ(d.image.pixels, nullptr);
        EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Could not load image from file."));
    }
    // No data at all must end in null pixels as well, without a crash.
    Decoded empty{SDL2_0ImageLoader::loadFromMemory(nullptr, 0)};
    EXPECT_EQ(empty.image.pixels, nullptr);
}

TEST(ImageLoaderTest, LargeImageIsWarnedAboutAndStillReturned)
{
    // One side over 1024 is enough for the warning, as the height is only 16. The picture keeps
    // its full size.
    const std::vector<unsigned char> png = makePNG("wide.png", 2048, 16, SDL_PIXELFORMAT_RGBA32, {255, 0, 0, 255});
    TestLog log;
    Decoded d{SDL2_0ImageLoader::loadFromMemory(png.data(), static_cast<int32_t>(png.size()))};
    ASSERT_NE(d.image.pixels, nullptr);
    EXPECT_EQ(d.image.width, 2048);
    EXPECT_EQ(d.image.height, 16);
    EXPECT_TRUE(log.contains("SDL2.0ImageLoader: Warning: image dimensions greater than 1024 (2048x16)"));
}

}

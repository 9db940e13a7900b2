/*
 * Builds pictures in memory and issues a fixed sequence of drawing calls whose positions, colours
 * and alphas depend only on the frame number, so different drawers can be given the same frame.
 * load() must run on a drawer before drawFrame(), which refers to the pictures and the font by
 * name. The caller keeps the two text layouts from frame to frame so that the text need not be
 * laid out again.
 */
#pragma once

// A frame shaped like the game's (background fill, two tiled layers, two lines of text, 18 discs,
// a few hundred particles), made of stand-in pictures: bench_drawing measures the renderers with
// it and bench_game sets the real game's frames beside it.

#include "drawing/Drawer.h"
#include "drawing/TextLayout.h"
#include "drawing/TextureAtlas.h"

#include <cmath>

namespace GameShapedFrame
{

constexpr int particleCount = 300;
constexpr int discCount = 18;

// The caller owns the new[] buffer; load() hands it to the drawer.
inline unsigned char* discAtlasPixels(int size)
{
    // The trailing parentheses zero the buffer, leaving everything outside the discs transparent.
    unsigned char* pixels = new unsigned char[static_cast<size_t>(size) * static_cast<size_t>(size) * 4]();
    auto disc = [&](int x0, int y0, int diameter) {
        const float r = static_cast<float>(diameter) * 0.5f;
        for (int y = 0; y < diameter; ++y)
            for (int x = 0; x < diameter; ++x)
            {
                const float dx = static_cast<float>(x) + 0.5f - r;
                const float dy = static_cast<float>(y) + 0.5f - r;
                // Coverage is taken at pixel centres and falls from 1 to 0 over one pixel. With a
                // diameter of 32, r is 16: a distance of 14 gives 1, 14.5 gives 0.5 and 15 gives
                // 0.
                const float a = std::fmin(std::fmax(r - 1.0f - std::sqrt(dx * dx + dy * dy), 0.0f), 1.0f);
                unsigned char* p = pixels + (static_cast<size_t>(y0 + y) * static_cast<size_t>(size) +
                                             static_cast<size_t>(x0 + x)) * 4;
                p[0] = p[1] = p[2] = p[3] = static_cast<unsigned char>(a * 255.0f);
            }
    };
    disc(0, 0, size / 2);
    // One column stays empty between the discs: at size 512 the large one spans columns 0 to 255
    // and the small one starts at 257, so linear filtering does not mix them.
    disc(size / 2 + 1, 0, size / 16);
    return pixels;
}

inline unsigned char* tilePixels(int size, unsigned char a, unsigned char b)
{
    unsigned char* pixels = new unsigned char[static_cast<size_t>(size) * static_cast<size_t>(size) * 4];
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            unsigned char* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4;
            // Squares of 16 pixels, b at the top left. Sizes 128 and 64 hold an even number of
            // them, so the pattern continues across repeats.
            const unsigned char v = ((x / 16) + (y / 16)) % 2 ? a : b;
            p[0] = v;
            p[1] = v;
            p[2] = v;
            p[3] = 255;
        }
    return pixels;
}

// Fractions of the atlas that must match discAtlasPixels(512): 257 / 512 = 0.501953125 and 32 /
// 512 = 0.0625. Another size would move the small disc's left edge.
inline AtlasEntry blobEntries[2] = {{L"BlobBig", L"Blobs", 0.0f, 0.0f, 0.5f, 0.5f},
                             {L"Blob", L"Blobs", 0.501953125f, 0.0f, 0.0625f, 0.0625f}};
inline TextureAtlas blobs(nullptr, 0, 2, blobEntries);

// Its pictures and font, into a drawer that has none of these names yet.
inline void load(Drawer& drawer)
{
    drawer.loadTextureAtlas(discAtlasPixels(512), 512, 512, blobs);
    drawer.loadSingleImage(tilePixels(128, 40, 60), 128, 128, L"Tile1");
    drawer.loadSingleImage(tilePixels(64, 90, 120), 64, 64, L"Tile2");
    drawer.loadFont(L"LeagueGothic-Regular", 48.0f, L"BigFont");
}

inline void drawFrame(Drawer& drawer, int frame, TextLayout& scoreLayout, TextLayout& titleLayout)
{
    const float t = static_cast<float>(frame) / 60.0f;
    drawer.beginFrame();
    drawer.fillRect(Point(0, 0), Point(1280, 720), Colour(0.05f, 0.05f, 0.1f), 1.0f);
    // 1280 / 10 and 720 / 5.625 are both 128, so the tile is drawn at its own size; the second
    // layer likewise comes to 64.
    drawer.drawTiledImage(L"Tile1", Point(0, 0), Point(1280, 720), Point(t * 0.1f, 0.0f), Point(10.0f, 5.625f),
                          Colour(1, 1, 1), 0.3f);
    drawer.drawTiledImage(L"Tile2", Point(0, 0), Point(1280, 720), Point(0.0f, t * 0.2f), Point(20.0f, 11.25f),
                          Colour(0.6f, 0.8f, 1.0f), 0.2f);
    for (int i = 0; i < discCount; ++i)
    {
        const float a = static_cast<float>(i) * 0.35f + t;
        drawer.drawImage(L"BlobBig", Point(600.0f + 400.0f * std::cos(a), 330.0f + 250.0f * std::sin(a * 1.3f)),
                         Point(0.25f, 0.25f), Colour(0.5f + 0.5f * std::sin(a), 0.5f, 1.0f), 1.0f);
    }
    drawer.setBlendMode(Drawer::BlendAdditive);
    for (int i = 0; i < particleCount; ++i)
    {
        const float a = static_cast<float>(i) * 0.021f + t * 2.0f;
        // The remainder runs from 0 to 36, giving radii from 50 to 338.
        const float r = 50.0f + static_cast<float>(i % 37) * 8.0f;
        drawer.drawImage(L"Blob", Point(640.0f + r * std::cos(a), 360.0f + r * std::sin(a)), Point(1, 1),
                         Colour(1.0f, 0.6f, 0.2f), 0.5f + 0.5f * std::sin(a * 3.0f));
    }
    // FrameRecorder keeps this mode across beginFrame(), so its later frames start under
    // BlendNormal.
    drawer.setBlendMode(Drawer::BlendNormal);
    // Each string is constant and has its own layout, so a layout filled once serves later frames.
    drawer.drawCachedText(L"Score 12  High score 40", L"BigFont", scoreLayout, Point(20, 60), 1240.0f, 0, 1.0f,
                          Colour(1, 1, 1), 1.0f);
    drawer.drawCachedText(L"Blimmer", L"BigFont", titleLayout, Point(0, 700), 1280.0f, 1, 1.0f, Colour(1, 1, 0),
                          1.0f);
    drawer.endFrame();
}

}

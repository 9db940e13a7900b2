/*
 * Builds a fixed 1280 by 720 animated scene as one list of quads and draws it in six ranges.
 * load() makes the program, the textures and the placed text once, and must have returned true
 * with the same GL context current before drawFrame() runs. drawFrame() then refills the shared
 * vertex list, sends it whole and picks each layer by quad index. The order in which quads are
 * appended therefore has to match the ranges drawn afterwards. Positions, colours and scrolling
 * depend on the frame number alone, so a given number gives the same quads again.
 */
#pragma once

// The floor under both renderers: the game-shaped frame (GameShapedFrame.h) drawn with plain
// OpenGL and nothing of the renderers (FloorPipeline.h): one vertex buffer refilled once a frame,
// every texture left bound on a unit of its own, one textured program and one flat one, and one
// draw per layer: fill, two tiled layers, discs, additive particles, text. It draws the pixels the
// renderers draw from frame 1 on, when the game's blend factors (SRC_ALPHA, ...) are in force; the
// benchmark checks that frame 30 matches both renderers' frame 30.

#include <GL/glew.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FloorPipeline.h"
#include "GameShapedFrame.h"
#include "drawing/FontRecord.h"
#include "drawing/FreetypeFontAtlas.h"
#include "drawing/TextLayout.h"
#include "drawing/TextureAtlas.h"
#include "helper/FilePath.h"

// Derives from the callback privately so that load() can hand itself to the text layout without
// offering that role to other code.
class RawFloor : private TextLayout::MissingGlyphCallback
{
public:
    bool load()
    {
        if (!pipeline.load(1280.0f, 720.0f))
            return false;

        // Each upload goes to the unit made active just before it, and drawFrame() later names
        // only the unit. The temporary unique_ptr frees the pixels once the upload has returned.
        glActiveTexture(GL_TEXTURE0 + tile1Unit);
        FloorPipeline::upload(std::unique_ptr<unsigned char[]>(GameShapedFrame::tilePixels(128, 40, 60)).get(), 128, 128, true);
        glActiveTexture(GL_TEXTURE0 + tile2Unit);
        FloorPipeline::upload(std::unique_ptr<unsigned char[]>(GameShapedFrame::tilePixels(64, 90, 120)).get(), 64, 64, true);
        glActiveTexture(GL_TEXTURE0 + blobUnit);
        FloorPipeline::upload(std::unique_ptr<unsigned char[]>(GameShapedFrame::discAtlasPixels(512)).get(), 512, 512, false);
        // Both images are cut from the same 512 by 512 texture, so discs and particles can be
        // drawn without changing texture.
        blobBig = TextureAtlas::entryRecord(GameShapedFrame::blobEntries[0], 512, 512, 1.0f, 1.0f, 0);
        blob = TextureAtlas::entryRecord(GameShapedFrame::blobEntries[1], 512, 512, 1.0f, 1.0f, 0);

        const std::wstring path = FilePath::resolveFontPath(L"LeagueGothic-Regular");
        font.atlas = FreetypeFontAtlas::Creator::instance().create(path, 48.0f, font.glyphMap, L"BigFont");
        if (!font.atlas || font.atlas->numImages == 0)
            return false;
        const int size = font.atlas->getAtlasSize();
        glActiveTexture(GL_TEXTURE0 + fontUnit);
        FloorPipeline::upload(std::unique_ptr<unsigned char[]>(font.atlas->takePixels()).get(), size, size, false);
        // This has to be filled before placeText(), which looks glyph images up here by name.
        for (int i = 0; i < font.atlas->numImages; ++i)
            glyphs[font.atlas->images[i].name] =
                TextureAtlas::entryRecord(font.atlas->images[i], size, size, 1.0f, 1.0f, 0);
        TextLayout layout;
        // One layout object serves both lines: placeText() copies the quads out before the second
        // call reuses it.
        layout.layout(L"Score 12  High score 40", font, 1240.0f, 1.0f, 0, L"BigFont", *this);
        placeText(layout, 20.0f, 60.0f, Colour(1, 1, 1));
        layout.layout(L"Blimmer", font, 1280.0f, 1.0f, 1, L"BigFont", *this);
        placeText(layout, 0.0f, 700.0f, Colour(1, 1, 0));
        glActiveTexture(GL_TEXTURE0);
        vertices.reserve(4096);
        return true;
    }

    void drawFrame(int frame)
    {
        const float t = static_cast<float>(frame) / 60.0f;
        // Clearing keeps the capacity, so once the list has grown to a frame's size later frames
        // need no new allocation.
        vertices.clear();
        quad(0, 0, 1280, 720, 0, 0, 0, 0, Colour(0.05f, 0.05f, 0.1f), 1.0f);
        // The repeat counts keep one texel per pixel: 1280 / 10 and 720 / 5.625 are both 128, the
        // tile's size. The next layer does the same with 64. At frame 30, t is 0.5, so this layer
        // has shifted by 0.05 of a tile.
        quad(0, 0, 1280, 720, t * 0.1f, 0.0f, 10.0f, 5.625f, Colour(1, 1, 1), 0.3f);
        quad(0, 0, 1280, 720, 0.0f, t * 0.2f, 20.0f, 11.25f, Colour(0.6f, 0.8f, 1.0f), 0.2f);
        for (int i = 0; i < GameShapedFrame::discCount; ++i)
        {
            const float a = static_cast<float>(i) * 0.35f + t;
            image(blobBig, 600.0f + 400.0f * std::cos(a), 330.0f + 250.0f * std::sin(a * 1.3f), 0.25f,
                  Colour(0.5f + 0.5f * std::sin(a), 0.5f, 1.0f), 1.0f);
        }
        for (int i = 0; i < GameShapedFrame::particleCount; ++i)
        {
            const float a = static_cast<float>(i) * 0.021f + t * 2.0f;
            // The radius runs from 50 to 50 + 36 * 8 = 338 and starts again every 37 particles.
            const float r = 50.0f + static_cast<float>(i % 37) * 8.0f;
            image(blob, 640.0f + r * std::cos(a), 360.0f + r * std::sin(a), 1.0f, Colour(1.0f, 0.6f, 0.2f),
                  0.5f + 0.5f * std::sin(a * 3.0f));
        }
        // Four vertices make a quad, so this is the index of the first text quad, taken before any
        // glyph is appended.
        const size_t textStart = vertices.size() / 4;
        for (const PlacedGlyph& glyph : text)
            image(glyph.record, glyph.x, glyph.y, 1.0f, glyph.colour, 1.0f);
        const int textQuads = static_cast<int>(text.size());

        pipeline.send(vertices);
        pipeline.useFlat();
        // The fill is opaque and covers the whole area, so it needs no blending and hides the
        // previous frame.
        glDisable(GL_BLEND);
        pipeline.draw(0, 1);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        pipeline.useTextured(tile1Unit);
        pipeline.draw(1, 1);
        pipeline.useTextured(tile2Unit);
        pipeline.draw(2, 1);
        pipeline.useTextured(blobUnit);
        pipeline.draw(3, GameShapedFrame::discCount);
        // Particles add to what lies beneath. They use the texture already selected for the discs,
        // so only the blend function changes, and it has to change back before the text.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        pipeline.draw(3 + GameShapedFrame::discCount, GameShapedFrame::particleCount);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        pipeline.useTextured(fontUnit);
        pipeline.draw(static_cast<int>(textStart), textQuads);
        pipeline.finish();
    }

private:
    // Offsets from GL_TEXTURE0, also passed to useTextured(). They must stay distinct, or one
    // upload would displace another's texture.
    static constexpr int tile1Unit = 0;
    static constexpr int tile2Unit = 1;
    static constexpr int blobUnit = 2;
    static constexpr int fontUnit = 3;

    // Offers no substitute for a missing glyph: returns end() and leaves the map as it was.
    GlyphMap::iterator missingGlyph(uint16_t, GlyphMap& glyphMap, const std::wstring&) override
    {
        return glyphMap.end();
    }

    void quad(float x, float y, float w, float h, float s, float t, float sw, float th, const Colour& c, float alpha)
    {
        FloorPipeline::appendQuad(vertices, x, y, w, h, s, t, sw, th, c, alpha);
    }

    // Scale changes only the size on screen; x, y and the texture rectangle are used as given.
    void image(const ImageRecord& record, float x, float y, float scale, const Colour& c, float alpha)
    {
        quad(x, y, record.width * scale, record.height * scale, record.texLeft, record.texTop, record.texWidth,
             record.texHeight, c, alpha);
    }

    struct PlacedGlyph
    {
        ImageRecord record;
        float x;
        float y;
        Colour colour;
    };

    // The text does not change: its glyphs are placed once.
    void placeText(const TextLayout& layout, float x, float y, const Colour& c)
    {
        // Each record is copied, so drawFrame() needs no lookup by name. An unknown name would
        // insert a value-initialised record through operator[].
        for (const GlyphQuad& glyph : layout.quads)
            text.push_back({glyphs[glyph.imageName], x + glyph.x, y + glyph.y, c});
    }

    FloorPipeline pipeline;
    ImageRecord blobBig;
    ImageRecord blob;
    FontRecord font;
    std::map<std::wstring, ImageRecord> glyphs;
    std::vector<PlacedGlyph> text;
    std::vector<FloorPipeline::Vertex> vertices;
};

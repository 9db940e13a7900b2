/*
 * Turns drawing calls into vertices and runs without touching GL. Loading fills the textures,
 * images and fonts; after beginFrame(), fills, images and glyphs all end in addQuad(), which
 * appends four vertices and extends or opens a run. Operations that cannot be replayed go to
 * refuse(), while draws with an unknown image or font name are dropped silently. The blend mode,
 * textures and clear setting last from frame to frame; vertices, runs and clearNeeded start anew.
 */
#include "FrameRecorder.h"

#include "AppSettings.h"
#include "drawing/FreetypeFontAtlas.h"
#include "drawing/TextureAtlas.h"
#include "drawing/TexturePadding.h"
#include "helper/FilePath.h"

void FrameRecorder::init(int windowWidth, int windowHeight, AppSettings& settings)
{
    windowSize[0] = static_cast<float>(windowWidth);
    windowSize[1] = static_cast<float>(windowHeight);
    areaSize[0] = static_cast<float>(settings.drawingAreaWidth);
    areaSize[1] = static_cast<float>(settings.drawingAreaHeight);
    // The replay draws onto the whole window: a drawing area of another shape would need bars.
    if (areaSize[0] != windowSize[0] || areaSize[1] != windowSize[1])
        refuse("init with a drawing area unlike the window");
}

// Keeps the first refusal only, and beginFrame() does not reset it, so one unsupported call marks
// the recorder for good.
void FrameRecorder::refuse(const char* operation)
{
    if (unsupported.empty())
        unsupported = operation;
}

// Takes ownership of pixels, which must come from new[] as the texture releases them with
// delete[]. sx and sy return the part of the stored texture that the picture fills: a width of 100
// padded to 128 gives sx = 0.78125, and a picture that needs no padding gives 1.
int FrameRecorder::addTexture(unsigned char* pixels, int width, int height, float& sx, float& sy)
{
    // Padded as the renderers pad, so that texture coordinates and edge filtering agree.
    int textureWidth = width;
    int textureHeight = height;
    sx = 1.0f;
    sy = 1.0f;
    if (!TexturePadding::isPowerOfTwo(width) || !TexturePadding::isPowerOfTwo(height))
    {
        TexturePadding::pad(pixels, width, height, textureWidth, textureHeight);
        sx = static_cast<float>(width) / static_cast<float>(textureWidth);
        sy = static_cast<float>(height) / static_cast<float>(textureHeight);
    }
    Texture texture;
    texture.pixels.reset(pixels);
    texture.width = textureWidth;
    texture.height = textureHeight;
    textures.push_back(std::move(texture));
    return static_cast<int>(textures.size());
}

void FrameRecorder::loadSingleImage(unsigned char* pixels, int width, int height, const std::wstring& name)
{
    if (!pixels)
        return;
    ImageRecord record;
    record.width = static_cast<float>(width);
    record.height = static_cast<float>(height);
    record.texture = static_cast<unsigned int>(addTexture(pixels, width, height, record.texWidth, record.texHeight));
    // A name already present keeps its earlier record, since emplace does not overwrite.
    images.emplace(name, record);
}

void FrameRecorder::loadTextureAtlas(unsigned char* pixels, int width, int height, const TextureAtlas& atlas)
{
    if (!pixels)
        return;
    float sx = 1.0f;
    float sy = 1.0f;
    const auto texture = static_cast<unsigned int>(addTexture(pixels, width, height, sx, sy));
    // All entries share the one texture and differ only in their rectangles; sx and sy let the
    // records allow for padding.
    for (int i = 0; atlas.images && i < atlas.numImages; ++i)
        images.emplace(atlas.images[i].name, TextureAtlas::entryRecord(atlas.images[i], width, height, sx, sy, texture));
}

bool FrameRecorder::loadShader(const std::wstring&, const std::wstring&, const std::wstring&)
{
    refuse("loadShader");
    return false;
}

void FrameRecorder::loadFont(const std::wstring& fontName, float pointSize, const std::wstring& name)
{
    const std::wstring path = FilePath::resolveFontPath(fontName);
    if (!FilePath::exists(path))
        return;
    // The record is made first because the atlas creator is given its glyph map. On failure it is
    // erased again, so that later text calls find no font and return early.
    FontRecord& record = fonts[name];
    record.atlas = FreetypeFontAtlas::Creator::instance().create(path, pointSize, record.glyphMap, name);
    if (!record.atlas || record.atlas->numImages == 0)
    {
        fonts.erase(name);
        return;
    }
    const int size = record.atlas->getAtlasSize();
    // Glyphs become ordinary images under their own names, which is what lets addGlyphs() draw
    // them with drawImage().
    loadTextureAtlas(record.atlas->takePixels(), size, size, *record.atlas);
}

GlyphMap::iterator FrameRecorder::missingGlyph(uint16_t, GlyphMap& glyphMap, const std::wstring&)
{
    // Glyphs added after loading would go into the font's texture behind the floor's back.
    ++missingGlyphs;
    // The end iterator says that no glyph was supplied; the count shows the caller that some text
    // was incomplete.
    return glyphMap.end();
}

// The pointer stays valid while more images are loaded, because inserting into a map does not move
// its elements.
ImageRecord* FrameRecorder::getImage(const std::wstring& name)
{
    auto it = images.find(name);
    return it == images.end() ? nullptr : &it->second;
}

void FrameRecorder::beginFrame()
{
    vertices.clear();
    runs.clear();
    // Starts from the setting, so setClearEachFrame() takes effect at the next beginFrame(); the
    // frame's first quad may still lower it.
    clearNeeded = clearEachFrame;
}

void FrameRecorder::setClearEachFrame(bool clear)
{
    clearEachFrame = clear;
}

// An unknown mode leaves the blend as it was. Once a mode has been chosen, nothing here returns to
// Premultiplied.
void FrameRecorder::setBlendMode(int32_t mode)
{
    if (mode == BlendNormal)
        blend = Blend::Normal;
    else if (mode == BlendAdditive)
        blend = Blend::Additive;
    else
        refuse("a custom blend mode");
}

void FrameRecorder::addQuad(int texture, float x, float y, float w, float h, float s, float t, float sw, float th,
                            const Colour& colour, float alpha)
{
    // Under either blend that leaves alpha 1 as it is, an opaque fill replaces what lies below.
    const bool opaque = texture < 0 && alpha == 1.0f && blend != Blend::Additive;
    // Only the first quad can spare the clear, as runs is empty just then. On a 1280 by 720 area
    // an opaque fill of that size at (0, 0) makes clearNeeded false; the same fill at x = 1 leaves
    // it true, and so does a frame without quads.
    if (runs.empty() && clearNeeded)
        clearNeeded = !(opaque && x <= 0.0f && y <= 0.0f && x + w >= areaSize[0] && y + h >= areaSize[1]);
    const int quad = static_cast<int>(vertices.size() / 4);
    // The quad is dropped before any run counts it, so runs and vertices still agree.
    if (quad == FloorPipeline::maxQuads)
    {
        refuse("a frame of more quads than 16-bit indices reach");
        return;
    }
    // Only neighbouring quads are joined, never reordered, because later quads may overlap earlier
    // ones. A fill, two quads of one texture and another fill give runs of 1, 2 and 1 quads
    // starting at 0, 1 and 3.
    if (runs.empty() || runs.back().texture != texture || runs.back().blend != blend || runs.back().opaque != opaque)
        runs.push_back({texture, blend, opaque, quad, 0});
    ++runs.back().quads;
    FloorPipeline::appendQuad(vertices, x, y, w, h, s, t, sw, th, colour, alpha, clampColours);
}

void FrameRecorder::fillRect(const Point& position, const Point& size, const Colour& colour, float alpha)
{
    // Texture -1 marks an untextured fill, so the texture coordinates do not matter.
    addQuad(-1, position.x, position.y, size.x, size.y, 0.0f, 0.0f, 0.0f, 0.0f, colour, alpha);
}

void FrameRecorder::drawImage(const std::wstring& name, const Point& position, const Point& scale,
                              const Colour& colour, float alpha)
{
    auto it = images.find(name);
    if (it == images.end())
        return;
    const ImageRecord& r = it->second;
    addQuad(static_cast<int>(r.texture) - 1, position.x, position.y, r.width * scale.x, r.height * scale.y, r.texLeft,
            r.texTop, r.texWidth, r.texHeight, colour, alpha);
}

void FrameRecorder::drawSubImage(const std::wstring& name, const Point& position, const Point& subPosition,
                                 const Point& subSize, const Point& scale, const Colour& colour, float alpha)
{
    auto it = images.find(name);
    if (it == images.end())
        return;
    const ImageRecord& r = it->second;
    // subPosition and subSize are fractions of the image, not pixels. With width 100, texLeft 0.5,
    // texWidth 0.25 and both fractions 0.5 at scale 1, the quad is 50 units wide and samples from
    // 0.625 across 0.125.
    addQuad(static_cast<int>(r.texture) - 1, position.x, position.y, scale.x * r.width * subSize.x,
            scale.y * r.height * subSize.y, r.texLeft + r.texWidth * subPosition.x,
            r.texTop + r.texHeight * subPosition.y, r.texWidth * subSize.x, r.texHeight * subSize.y, colour, alpha);
}

void FrameRecorder::drawTiledImage(const std::wstring& name, const Point& position, const Point& size,
                                   const Point& textureOffset, const Point& textureScale, const Colour& colour,
                                   float alpha)
{
    auto it = images.find(name);
    if (it == images.end())
        return;
    const int texture = static_cast<int>(it->second.texture) - 1;
    // Marks the texture for repeat wrapping from now on. Offset and scale are used as raw texture
    // coordinates, so a textureScale.x of 10 over 1280 units repeats the whole stored texture
    // every 128 units.
    textures[static_cast<size_t>(texture)].repeat = true;
    addQuad(texture, position.x, position.y, size.x, size.y, textureOffset.x, textureOffset.y, textureScale.x,
            textureScale.y, colour, alpha);
}

// scale stretches the glyphs' offsets and glyphScale their size. Cached text is laid out at 1 and
// needs both: a glyph at x = 30 drawn at 100 with scale 2 lands at 160. drawText() lays out at the
// final scale, so its offsets take 1.
void FrameRecorder::addGlyphs(const TextLayout& layout, const Point& position, float scale, float glyphScale,
                              const Colour& colour, float alpha)
{
    for (const GlyphQuad& glyph : layout.quads)
        drawImage(glyph.imageName, Point(position.x + glyph.x * scale, position.y + glyph.y * scale),
                  Point(glyphScale, glyphScale), colour, alpha);
}

// A layout that already holds quads is reused unchecked, so new text, width or justification shows
// only after the caller has emptied it.
void FrameRecorder::drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout& layout,
                                   const Point& position, float maxWidth, int justification, float scale,
                                   const Colour& colour, float alpha)
{
    auto font = fonts.find(fontName);
    if (font == fonts.end())
        return;
    // Laid out once at scale 1, and scaled as a whole where it is drawn.
    if (layout.quads.empty())
        layout.layout(text, font->second, maxWidth, 1.0f, justification, fontName, *this);
    addGlyphs(layout, position, scale, scale, colour, alpha);
}

void FrameRecorder::drawText(const std::wstring& text, const std::wstring& fontName, const Point& position,
                             float maxWidth, int justification, float scale, const Colour& colour, float alpha)
{
    auto font = fonts.find(fontName);
    if (font == fonts.end())
        return;
    scratchLayout.layout(text, font->second, maxWidth, scale, justification, fontName, *this);
    addGlyphs(scratchLayout, position, 1.0f, scale, colour, alpha);
}

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drawing/Glyph.h"
#include "drawing/TextureAtlas.h"

// A texture atlas of glyphs whose data is raw RGBA pixels, atlasSize by atlasSize.
class FontAtlas : public TextureAtlas
{
public:
    class Creator
    {
    public:
        virtual ~Creator() = default;
        virtual std::shared_ptr<FontAtlas> create(const std::wstring& fontPath, float pointSize,
                                                  GlyphMap& glyphMap, const std::wstring& name) = 0;
    };

    // Renders one more glyph. entry points into the atlas's table (null on failure); pixels is a
    // new[] buffer the caller owns: the whole atlasSize square when needsNewAtlas, else the
    // glyph's own bitmap.
    virtual void loadMissingGlyph(uint16_t character, GlyphMap& glyphMap, AtlasEntry*& entry,
                                  unsigned char*& pixels, int& width, int& height, bool& needsNewAtlas) = 0;
    virtual int getAtlasSize() = 0;

    // Hands the atlas pixels (data) to the caller, who frees them with delete[]; data becomes null.
    unsigned char* takePixels()
    {
        data = nullptr;
        return ownedPixels.release();
    }

protected:
    std::unique_ptr<unsigned char[]> ownedPixels;  // what data points to until taken
};

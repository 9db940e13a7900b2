#pragma once

#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "drawing/FontAtlas.h"

// The process-wide FreeType library, made by the first atlas and released at exit.
class FreetypeSingleton
{
public:
    static FreetypeSingleton& instance();
    FT_Library library() const { return lib; }

private:
    FreetypeSingleton();
    ~FreetypeSingleton();
    FT_Library lib = nullptr;
};

// A font atlas rendered by FreeType: the built-in character set in a square of equal cells, and
// room after them for glyphs met later. Glyph images are named name + character.
class FreetypeFontAtlas : public FontAtlas
{
public:
    class Creator : public FontAtlas::Creator
    {
    public:
        std::shared_ptr<FontAtlas> create(const std::wstring& fontPath, float pointSize, GlyphMap& glyphMap,
                                          const std::wstring& name) override;
        // The one every drawer is given.
        static Creator& instance();
    };

    // The built-in character set, in atlas order.
    static const std::wstring& characterSet();
    // The side of the atlas for cells of the given size: ten cells, up to a power of two.
    static int atlasSizeFor(int cellWidth, int cellHeight);

    FreetypeFontAtlas(const std::wstring& fontPath, float pointSize, GlyphMap& glyphMap, const std::wstring& name);
    ~FreetypeFontAtlas() override;

    void loadMissingGlyph(uint16_t character, GlyphMap& glyphMap, AtlasEntry*& entry, unsigned char*& pixels,
                          int& width, int& height, bool& needsNewAtlas) override;
    int getAtlasSize() override { return atlasSize; }

    bool isLoaded() const { return numImages > 0; }

private:
    void syncTable();

    std::wstring name;
    FT_Face face = nullptr;
    int atlasSize = 0;
    int lineHeight = 0;
    float penX = 0.0f;
    float penY = 0.0f;
    std::vector<AtlasEntry> entries;
};

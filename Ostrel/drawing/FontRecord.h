#pragma once

#include <memory>
#include <vector>

#include "drawing/FontAtlas.h"
#include "drawing/Glyph.h"

// A drawer's record of one loaded font.
struct FontRecord
{
    GlyphMap glyphMap;
    std::shared_ptr<FontAtlas> atlas;
    unsigned int texture = 0;             // the texture new glyphs go into
    std::vector<unsigned int> textures;   // every texture made for this font, oldest first
};

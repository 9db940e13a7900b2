#pragma once

#include <cstdint>
#include <map>
#include <string>

// Metrics of one rendered glyph, in pixels of the font atlas.
struct Glyph
{
    std::wstring imageName;
    float width = 0.0f;
    float bearingX = 0.0f;
    float advance = 0.0f;
    float top = 0.0f;       // rows from the baseline up to the bitmap's first row
    float lineHeight = 0.0f;
};

using GlyphMap = std::map<uint16_t, Glyph>;

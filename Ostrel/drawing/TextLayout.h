#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/Glyph.h"

struct FontRecord;

// One laid-out glyph: its image and the offset of the image's top-left corner from the text
// position (the baseline of the first line).
struct GlyphQuad
{
    std::wstring imageName;
    float x = 0.0f;
    float y = 0.0f;
    float advance = 0.0f;  // already scaled
    uint16_t character = 0;
};

// The laid-out form of one text. Callers of drawCachedText keep theirs between frames.
class TextLayout
{
public:
    class MissingGlyphCallback
    {
    public:
        virtual ~MissingGlyphCallback() = default;
        // The position of the added glyph in glyphMap, or glyphMap.end() when it could not be added.
        virtual GlyphMap::iterator missingGlyph(uint16_t character, GlyphMap& glyphMap,
                                                const std::wstring& fontName) = 0;
    };

    TextLayout();
    TextLayout(const TextLayout& other);
    TextLayout& operator=(const TextLayout& other);

    // Replaces the quads. Characters the font cannot show are skipped.
    void layout(const std::wstring& text, FontRecord& font, float maxWidth, float scale, int justification,
                const std::wstring& fontName, MissingGlyphCallback& callback);

    // Changes whenever the quads are replaced, and differs between any two layouts alive at once,
    // so that a renderer caching per layout can tell a reused address from the layout it cached.
    uint64_t getRevision() const { return revision; }

    std::vector<GlyphQuad> quads;

private:
    uint64_t revision;
    std::vector<size_t> quadSource;  // scratch: the index in the text of each quad

};

#include "drawing/TextLayout.h"

#include <atomic>

#include "drawing/FontRecord.h"

namespace
{
    uint64_t nextRevision()
    {
        static std::atomic<uint64_t> counter{0};
        return ++counter;
    }

    constexpr wchar_t lineFeed = L'\n';
    constexpr uint16_t blank = 0x20;
}

TextLayout::TextLayout() : revision(nextRevision()) {}

TextLayout::TextLayout(const TextLayout& other) : quads(other.quads), revision(nextRevision()) {}

TextLayout& TextLayout::operator=(const TextLayout& other)
{
    quads = other.quads;
    revision = nextRevision();
    return *this;
}

void TextLayout::layout(const std::wstring& text, FontRecord& font, float maxWidth, float scale,
                        int justification, const std::wstring& fontName, MissingGlyphCallback& callback)
{
    revision = nextRevision();

    // The quads are written in place, so that laying out a text of the same length again (as
    // drawText does every frame) reuses their storage instead of allocating.
    GlyphMap& glyphs = font.glyphMap;
    float penX = 0.0f;
    float lineY = 0.0f;
    size_t used = 0;       // quads written so far
    size_t lineStart = 0;  // the current line is quads[lineStart, used)
    quadSource.clear();

    auto finishLine = [&]() {
        float offset = maxWidth;
        if (justification == 0)
            offset = 0.0f;
        else if (justification == 1)
            offset = (maxWidth - penX) * 0.5f;
        else if (justification == 2)
            offset = maxWidth - penX;
        for (size_t q = lineStart; q < used; ++q)
            quads[q].x += offset;
        lineStart = used;
    };

    size_t i = 0;
    while (i < text.size())
    {
        const wchar_t ch = text[i];
        if (ch == lineFeed)
        {
            finishLine();
            penX = 0.0f;
            if (!glyphs.empty())
                lineY += scale * glyphs.begin()->second.lineHeight;
            ++i;
            continue;
        }

        // Glyph maps are keyed by 16-bit code; anything beyond cannot have a glyph.
        if (ch < 0 || ch > 0xFFFF)
        {
            ++i;
            continue;
        }
        const uint16_t code = static_cast<uint16_t>(ch);
        auto it = glyphs.find(code);
        if (it == glyphs.end())
            it = callback.missingGlyph(code, glyphs, fontName);
        if (it == glyphs.end())
        {
            ++i;
            continue;
        }
        const Glyph& glyph = it->second;

        // A glyph wider than an empty line is placed anyway: there is nothing to take back.
        if (maxWidth < scale * glyph.advance + penX && used > lineStart)
        {
            size_t k = used;
            while (k > lineStart && quads[k - 1].character != blank)
                --k;
            size_t resume;
            if (k > lineStart)
            {
                // Wrap at the last blank: the blank and what follows it go to the next line.
                resume = quadSource[k - 1] + 1;
                for (size_t j = k - 1; j < used; ++j)
                    penX -= quads[j].advance;
                used = k - 1;
            }
            else if (used - lineStart > 1)
            {
                // A word longer than the line: its last fitting glyph moves down with the rest.
                resume = quadSource[used - 1];
                penX -= quads[used - 1].advance;
                --used;
            }
            else
            {
                // Taking back the only glyph would start the same line again forever.
                resume = i;
            }
            quadSource.resize(used);
            finishLine();
            penX = 0.0f;
            lineY += scale * glyph.lineHeight;
            i = resume;
            continue;
        }

        if (used == quads.size())
            quads.emplace_back();
        GlyphQuad& quad = quads[used++];
        quad.imageName = glyph.imageName;
        quad.x = scale * glyph.bearingX + penX;
        quad.y = lineY - scale * glyph.top;
        quad.advance = scale * glyph.advance;
        quad.character = code;
        quadSource.push_back(i);
        penX += scale * glyph.advance;
        ++i;
    }
    if (used > lineStart)
        finishLine();
    quads.resize(used);
}

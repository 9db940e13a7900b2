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
    quads.clear();
    revision = nextRevision();

    GlyphMap& glyphs = font.glyphMap;
    float penX = 0.0f;
    float lineY = 0.0f;
    std::vector<GlyphQuad> line;
    std::vector<size_t> lineSource;  // index in text of each quad of line

    auto finishLine = [&]() {
        float offset = maxWidth;
        if (justification == 0)
            offset = 0.0f;
        else if (justification == 1)
            offset = (maxWidth - penX) * 0.5f;
        else if (justification == 2)
            offset = maxWidth - penX;
        for (GlyphQuad& quad : line)
        {
            quad.x += offset;
            quads.push_back(std::move(quad));
        }
        line.clear();
        lineSource.clear();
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
        if (maxWidth < scale * glyph.advance + penX && !line.empty())
        {
            size_t k = line.size();
            while (k > 0 && line[k - 1].character != blank)
                --k;
            size_t resume;
            if (k > 0)
            {
                // Wrap at the last blank: the blank and what follows it go to the next line.
                resume = lineSource[k - 1] + 1;
                for (size_t j = k - 1; j < line.size(); ++j)
                    penX -= line[j].advance;
                line.resize(k - 1);
                lineSource.resize(k - 1);
            }
            else if (line.size() > 1)
            {
                // A word longer than the line: its last fitting glyph moves down with the rest.
                resume = lineSource.back();
                penX -= line.back().advance;
                line.pop_back();
                lineSource.pop_back();
            }
            else
            {
                // Taking back the only glyph would start the same line again forever.
                resume = i;
            }
            finishLine();
            penX = 0.0f;
            lineY += scale * glyph.lineHeight;
            i = resume;
            continue;
        }

        GlyphQuad quad;
        quad.imageName = glyph.imageName;
        quad.x = scale * glyph.bearingX + penX;
        quad.y = lineY - scale * glyph.top;
        quad.advance = scale * glyph.advance;
        quad.character = code;
        line.push_back(std::move(quad));
        lineSource.push_back(i);
        penX += scale * glyph.advance;
        ++i;
    }
    if (!line.empty())
        finishLine();
}

/*
 * Renders a font's characters into one square RGBA image and adds further glyphs later. The
 * constructor goes over the character set twice, first to measure the largest cell and fix the
 * atlas size, then to draw each glyph and record it both as an atlas entry and in the caller's
 * glyphMap. The pen position it ends on is where loadMissingGlyph continues. If the library, the
 * face or the size setting fails, the constructor returns early and atlasSize stays 0, which
 * loadMissingGlyph treats as a failure.
 */
#include "drawing/FreetypeFontAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drawing/TexturePadding.h"
#include "helper/DebugFile.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"

FreetypeSingleton& FreetypeSingleton::instance()
{
    static FreetypeSingleton singleton;
    return singleton;
}

FreetypeSingleton::FreetypeSingleton()
{
    // The debug log must outlive this object, which logs when it is destroyed at exit.
    DebugFile::instance();
    FT_Error error = FT_Init_FreeType(&lib);
    if (error)
    {
        lib = nullptr;
        DEBUG_LOG("FreetypeSingleton: Could not initialise library; err code: " << error);
    }
}

FreetypeSingleton::~FreetypeSingleton()
{
    if (!lib)
        return;
    // FT_Done_FreeType also discards any face still open, so atlases, which close their own face,
    // must be destroyed before this.
    FT_Error error = FT_Done_FreeType(lib);
    if (error)
        DEBUG_LOG("FreetypeSingleton: Could not destroy library; err code: " << error);
}

std::shared_ptr<FontAtlas> FreetypeFontAtlas::Creator::create(const std::wstring& fontPath, float pointSize,
                                                              GlyphMap& glyphMap, const std::wstring& name)
{
    return std::make_shared<FreetypeFontAtlas>(fontPath, pointSize, glyphMap, name);
}

FreetypeFontAtlas::Creator& FreetypeFontAtlas::Creator::instance()
{
    static Creator creator;
    return creator;
}

const std::wstring& FreetypeFontAtlas::characterSet()
{
    static const std::wstring set = [] {
        std::wstring s = L" !\"#\u00C2\u00A3";
        for (wchar_t c = L'$'; c <= L'~'; ++c)
            s += c;
        return s;
    }();
    return set;
}

int FreetypeFontAtlas::atlasSizeFor(int cellWidth, int cellHeight)
{
    // floor(sqrt(99)) + 1 is 10, so the square has room for 100 cells against the 97 characters of
    // the set. Cells of 18 by 24 need 240 pixels, which becomes 256.
    const int cellsPerSide = static_cast<int>(std::floor(std::sqrt(99.0))) + 1;
    return TexturePadding::nextPowerOfTwo(cellsPerSide * std::max(cellWidth, cellHeight));
}

namespace
{
    // Copies a coverage bitmap as white premultiplied by coverage, clipped to the destination.
    void copyGlyph(const FT_Bitmap& bitmap, unsigned char* dest, int destWidth, int destHeight, int x, int y)
    {
        for (int r = 0; r < static_cast<int>(bitmap.rows); ++r)
        {
            const int dy = y + r;
            if (dy < 0 || dy >= destHeight)
                continue;
            // pitch is the signed byte distance between rows and can differ from the width, so
            // rows are stepped by it and not by width.
            const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch;
            for (int c = 0; c < static_cast<int>(bitmap.width); ++c)
            {
                const int dx = x + c;
                if (dx < 0 || dx >= destWidth)
                    continue;
                unsigned char* p = dest + (static_cast<size_t>(dy) * static_cast<size_t>(destWidth) + static_cast<size_t>(dx)) * 4;
                // One coverage byte fills all four channels: 128 gives (128, 128, 128, 128).
                std::memset(p, src[c], 4);
            }
        }
    }

    int cellWidthOf(const FT_Glyph_Metrics& m)
    {
        // FreeType metrics are in 1/64 pixel. A glyph 640 wide with advance 704 takes 704 / 64 + 1
        // = 12 pixels; the extra pixel covers the fraction the division drops.
        const FT_Pos wide = (m.width / 64 < m.horiAdvance / 64) ? m.horiAdvance : m.width;
        return static_cast<int>(wide / 64) + 1;
    }
}

FreetypeFontAtlas::FreetypeFontAtlas(const std::wstring& fontPath, float pointSize, GlyphMap& glyphMap,
                                     const std::wstring& name_)
    : name(name_)
{
    FT_Library lib = FreetypeSingleton::instance().library();
    DEBUG_LOG("FreetypeFontAtlas: Initialising atlas for " << fontPath);
    if (!lib)
        return;

    std::string path;
    wstringToChar(fontPath, path, true);
    FT_Error error = FT_New_Face(lib, path.c_str(), 0, &face);
    if (error == FT_Err_Unknown_File_Format)
    {
        face = nullptr;
        DEBUG_LOG("FreetypeFontAtlas: " << fontPath << " is of an unknown format.");
        return;
    }
    if (error)
    {
        face = nullptr;
        DEBUG_LOG("FreetypeFontAtlas: Error loading font face: " << fontPath << "; error code = " << error);
        return;
    }
    DEBUG_LOG("FreetypeFontAtlas: Loaded font face.");

    const FT_F26Dot6 charHeight = static_cast<FT_F26Dot6>(pointSize * 64.0f);
    // A zero width means the same as the height and zero resolutions mean 72 dpi, so one point is
    // one pixel: size 24 is passed as 1536.
    error = FT_Set_Char_Size(face, 0, charHeight, 0, 0);
    if (error)
    {
        DEBUG_LOG("FreetypeFontAtlas: Error setting char size: " << fontPath << "; error code = " << error);
        return;
    }
    DEBUG_LOG("FreetypeFontAtlas: Character size set to " << pointSize * 64.0f);

    const std::wstring& set = characterSet();
    int cellWidth = 0;
    int cellHeight = 0;
    for (wchar_t ch : set)
    {
        if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_DEFAULT))
            DEBUG_LOG("FreetypeFontAtlas: Could not load char: " << ch);
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        cellWidth = std::max(cellWidth, cellWidthOf(m));
        if (cellHeight < m.height / 64)
            cellHeight = static_cast<int>(m.height / 64) + 1;
    }
    lineHeight = cellHeight;

    atlasSize = atlasSizeFor(cellWidth, cellHeight);
    DEBUG_LOG("FreetypeFontAtlas: Font " << FilePath::getFileName(fontPath) << ":" << pointSize
              << " atlasSize = " << atlasSize);
    if (atlasSize > 1024)
        DEBUG_LOG("FreetypeFontAtlas: Warning: Font atlas dimensions greater than 1024: (" << atlasSize << ")");

    const size_t bytes = static_cast<size_t>(atlasSize) * static_cast<size_t>(atlasSize) * 4;
    // The trailing () zeroes the buffer, so the space between glyphs is fully transparent.
    ownedPixels.reset(new unsigned char[bytes]());
    const std::wstring fileName = FilePath::getFileNameWithoutExtension(fontPath);
    const float size = static_cast<float>(atlasSize);

    int x = 0;
    int y = 0;
    entries.reserve(set.size() + 32);
    for (wchar_t ch : set)
    {
        if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_RENDER))
            DEBUG_LOG("FreetypeFontAtlas: Could not load char: " << ch);
        const FT_GlyphSlot slot = face->glyph;
        copyGlyph(slot->bitmap, ownedPixels.get(), atlasSize, atlasSize, x, y);

        AtlasEntry entry;
        entry.name = name + ch;
        entry.atlasName = fileName;
        // Entries are stored as fractions of the atlas side: x 36 in a 256 atlas is 0.140625.
        entry.x = static_cast<float>(x) / size;
        entry.y = static_cast<float>(y) / size;
        entry.width = (static_cast<float>(slot->metrics.width) / 64.0f) / size;
        entry.height = (static_cast<float>(slot->metrics.height) / 64.0f) / size;

        Glyph glyph;
        glyph.imageName = entry.name;
        glyph.width = static_cast<float>(slot->metrics.width) / 64.0f;
        glyph.bearingX = static_cast<float>(slot->metrics.horiBearingX) / 64.0f;
        glyph.advance = static_cast<float>(slot->metrics.horiAdvance) / 64.0f;
        glyph.top = static_cast<float>(slot->bitmap_top);
        glyph.lineHeight = static_cast<float>(lineHeight);
        glyphMap.emplace(static_cast<uint16_t>(ch), glyph);
        entries.push_back(std::move(entry));

        const int oldX = x;
        x += cellWidth;
        // Wraps when the next cell would reach the right edge. With cells 20 wide in a 256 atlas,
        // drawing at 200 moves on to 220 (240 < 256), and drawing at 220 starts a new row (260 >=
        // 256).
        if (oldX + 2 * cellWidth >= atlasSize)
        {
            x = 0;
            y += cellHeight;
        }
    }

    penX = static_cast<float>(x);
    penY = static_cast<float>(y);
    data = ownedPixels.get();
    dataSize = static_cast<int32_t>(bytes);
    syncTable();
    DEBUG_LOG("FreetypeFontAtlas: Atlas initialised.");
}

FreetypeFontAtlas::~FreetypeFontAtlas()
{
    if (face)
        FT_Done_Face(face);
}

// The base class's images pointer goes straight into the entries vector, which may move when it
// grows, so this must follow a change of entries.
void FreetypeFontAtlas::syncTable()
{
    numImages = static_cast<int32_t>(entries.size());
    images = entries.empty() ? nullptr : entries.data();
}

void FreetypeFontAtlas::loadMissingGlyph(uint16_t character, GlyphMap& glyphMap, AtlasEntry*& entry,
                                         unsigned char*& pixels, int& width, int& height, bool& needsNewAtlas)
{
    DEBUG_LOG("FreetypeFontAtlas: Loading missing glyph: " << static_cast<wchar_t>(character));
    needsNewAtlas = false;
    entry = nullptr;
    pixels = nullptr;
    width = 0;
    height = 0;

    if (!face || atlasSize <= 0 || FT_Load_Char(face, character, FT_LOAD_DEFAULT))
    {
        DEBUG_LOG("FreetypeFontAtlas: Could not load char: " << static_cast<wchar_t>(character));
        return;
    }

    // Copied by value, because the FT_LOAD_RENDER call below overwrites the glyph slot.
    const FT_Glyph_Metrics metrics = face->glyph->metrics;
    const int cellWidth = cellWidthOf(metrics);
    const int glyphWidth = static_cast<int>(metrics.width / 64);
    const int h = static_cast<int>(metrics.height / 64);
    lineHeight = std::max(lineHeight, h + 1);

    // The glyph goes where the pen was, or to the start of a new row (or of a new texture).
    if (atlasSize < static_cast<int>(penX) + cellWidth)
    {
        // penX ends up at the right edge of the new cell, so the glyph starts at penX - cellWidth.
        // With atlas 256 and cell 20, penX 200 becomes 220 and the glyph sits at 200; from penX
        // 240 it would not fit, so it goes to 0 one row lower.
        penX = static_cast<float>(cellWidth);
        penY += static_cast<float>(lineHeight);
        if (atlasSize < static_cast<int>(penY) + lineHeight)
        {
            penY = 0.0f;
            needsNewAtlas = true;
        }
    }
    else
    {
        penX += static_cast<float>(cellWidth);
    }

    // A new texture needs its full square uploaded, with the glyph in the top left corner where
    // the reset pen points; otherwise only the glyph's own rectangle is sent.
    if (needsNewAtlas)
    {
        width = atlasSize;
        height = atlasSize;
    }
    else
    {
        width = glyphWidth;
        height = h;
    }
    pixels = new unsigned char[static_cast<size_t>(width) * static_cast<size_t>(height) * 4]();
    // The bitmap may be a pixel larger than the truncated metrics, and copyGlyph clips it. If
    // rendering fails, the zeroed pixels stay and the glyph is blank.
    if (FT_Load_Char(face, character, FT_LOAD_RENDER) == 0)
        copyGlyph(face->glyph->bitmap, pixels, width, height, 0, 0);

    const float size = static_cast<float>(atlasSize);
    AtlasEntry added;
    added.name = name + static_cast<wchar_t>(character);
    added.atlasName = name;
    added.x = (penX - static_cast<float>(cellWidth)) / size;
    added.y = penY / size;
    added.width = (static_cast<float>(metrics.width) / 64.0f) / size;
    added.height = (static_cast<float>(metrics.height) / 64.0f) / size;
    entries.push_back(std::move(added));
    syncTable();
    // Taken after syncTable and valid only until the next glyph is added, as the vector may then
    // move.
    entry = &entries.back();

    Glyph glyph;
    glyph.imageName = entry->name;
    glyph.width = static_cast<float>(metrics.width) / 64.0f;
    glyph.bearingX = static_cast<float>(metrics.horiBearingX) / 64.0f;
    glyph.advance = static_cast<float>(metrics.horiAdvance) / 64.0f;
    glyph.top = static_cast<float>(face->glyph->bitmap_top);
    glyph.lineHeight = static_cast<float>(lineHeight);
    glyphMap.emplace(character, glyph);
    DEBUG_LOG("FreetypeFontAtlas: Missing glyph loaded.");
}

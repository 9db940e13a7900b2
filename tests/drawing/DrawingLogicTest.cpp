// Drawing logic that needs no GPU: the aspect rule, padding, atlas arithmetic, text layout,
// the shader renderer's matrices and premultiplication.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SDL2.0Backend/SDL2.0ImageLoader.h"
#include "drawing/DrawingArea.h"
#include "drawing/FontRecord.h"
#include "drawing/FreetypeFontAtlas.h"
#include "drawing/MatrixStack.h"
#include "drawing/TextLayout.h"
#include "drawing/TextureAtlas.h"
#include "drawing/TexturePadding.h"

namespace
{

// Aspect rule

struct AspectCase
{
    // Ends up as the last part of the generated test name, so it has to be unique within the list
    // and hold nothing but letters and digits.
    const char* label;
    int windowWidth, windowHeight, areaWidth, areaHeight, mode;
    // Differs from areaHeight in the ExtendHeight case alone: an 800 by 800 window and a width of
    // 1280 give 1280 * 800 / 800 = 1280 in place of 720.
    float expectedAreaHeight;
    float x, y, w, h;
    bool bars;
};

class AspectRuleTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(AspectRuleTest, FitsAreaAndViewport)
{
    const AspectCase& c = GetParam();
    // The two steps build on each other: fitHeight makes the area with its final height, and
    // fitViewport then places that area in the window, so the bars depend on the height from the
    // first step.
    DrawingArea area = DrawingArea::fitHeight(c.windowWidth, c.windowHeight, c.areaWidth, c.areaHeight, c.mode);
    area.fitViewport(c.windowWidth, c.windowHeight, c.mode);
    EXPECT_FLOAT_EQ(area.width, static_cast<float>(c.areaWidth));
    EXPECT_FLOAT_EQ(area.height, c.expectedAreaHeight);
    EXPECT_FLOAT_EQ(area.viewport.x, c.x);
    EXPECT_FLOAT_EQ(area.viewport.y, c.y);
    EXPECT_FLOAT_EQ(area.viewport.width, c.w);
    EXPECT_FLOAT_EQ(area.viewport.height, c.h);
    EXPECT_EQ(area.barsAdded, c.bars);
}

// Two cases have bars. In 1280 by 1024 the area fits at scale 1 and leaves (1024 - 720) / 2 = 152
// rows above and below. In 1280 by 720 the square area grows by 720 / 640 to 720 by 720 and leaves
// (1280 - 720) / 2 = 280 columns on both sides.
INSTANTIATE_TEST_SUITE_P(
    WindowCases, AspectRuleTest,
    ::testing::Values(
        AspectCase{"SameShapeKeepRatio", 1920, 1080, 1280, 720, DrawingArea::KeepRatio, 720, 0, 0, 1920, 1080, false},
        AspectCase{"TallerWindowKeepRatio", 1280, 1024, 1280, 720, DrawingArea::KeepRatio, 720, 0, 152, 1280, 720, true},
        AspectCase{"SquareWindowExtendHeight", 800, 800, 1280, 720, DrawingArea::ExtendHeight, 1280, 0, 0, 800, 800,
                   false},
        AspectCase{"SquareAreaKeepRatio", 1280, 720, 640, 640, DrawingArea::KeepRatio, 640, 280, 0, 720, 720, true},
        AspectCase{"Stretch", 800, 800, 1280, 720, DrawingArea::Stretch, 720, 0, 0, 800, 800, false}),
    [](const ::testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.label); });

TEST(DrawingAreaTest, SubViewportCountsRowsFromTheBottomOfTheViewport)
{
    DrawingArea area = DrawingArea::fitHeight(1280, 1024, 1280, 720, DrawingArea::KeepRatio);
    area.fitViewport(1280, 1024, DrawingArea::KeepRatio);
    const DrawingArea::GLRect r = area.subViewport(100.0f, 50.0f, 200.0f, 100.0f);
    EXPECT_EQ(r.x, 100);
    // The rectangle's lower edge is 50 + 100 = 150 units below the viewport's top, so 720 - 150 =
    // 570 above its bottom. The bar of 152 rows below the viewport brings that to 722. Units equal
    // pixels here, as 1280 units span 1280 pixels.
    EXPECT_EQ(r.y, 152 + 720 - 50 - 100);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 100);
}

// Mouse positions go through the viewport: window pixels (origin top left) to drawing-area units
// and back, with the bars outside the area.
TEST(DrawingAreaTest, MousePositionsMapThroughTheViewport)
{
    struct Case
    {
        const char* label;
        int windowWidth, windowHeight, areaWidth, areaHeight, mode;
        // One point given twice, in window pixels and in area units. Points on a bar have area
        // values below 0 or beyond the area's size, so the mapping must not clamp.
        float windowX, windowY, areaX, areaY;
    };
    // The offset comes off first and the scale follows: OnTheRightBar gives (1180 - 280) * 640 /
    // 720 = 800, and OnTheLeftBar gives (100 - 280) * 640 / 720 = -160. Without bars only the
    // scale is left: Stretch turns row 200 into 200 * 720 / 800 = 180.
    const Case cases[] = {
        // Bars top and bottom (152 pixels each): the viewport starts 152 pixels down.
        {"TopLeftOfTheViewport", 1280, 1024, 1280, 720, DrawingArea::KeepRatio, 0, 152, 0, 0},
        {"BelowTheTopBar", 1280, 1024, 1280, 720, DrawingArea::KeepRatio, 640, 832, 640, 680},
        {"OnTheTopBar", 1280, 1024, 1280, 720, DrawingArea::KeepRatio, 100, 52, 100, -100},
        {"OnTheBottomBar", 1280, 1024, 1280, 720, DrawingArea::KeepRatio, 100, 1000, 100, 848},
        // Bars left and right (280 pixels each), area 640 by 640 in a 720-pixel square.
        {"RightOfTheLeftBar", 1280, 720, 640, 640, DrawingArea::KeepRatio, 280, 360, 0, 320},
        {"MiddleOfTheViewport", 1280, 720, 640, 640, DrawingArea::KeepRatio, 640, 180, 320, 160},
        {"OnTheLeftBar", 1280, 720, 640, 640, DrawingArea::KeepRatio, 100, 0, -160, 0},
        {"OnTheRightBar", 1280, 720, 640, 640, DrawingArea::KeepRatio, 1180, 720, 800, 640},
        // No bars: the window scaled to the area.
        {"Stretch", 800, 800, 1280, 720, DrawingArea::Stretch, 400, 200, 640, 180},
        {"ExtendHeight", 800, 800, 1280, 720, DrawingArea::ExtendHeight, 400, 200, 640, 320},
    };
    for (const Case& c : cases)
    {
        DrawingArea area = DrawingArea::fitHeight(c.windowWidth, c.windowHeight, c.areaWidth, c.areaHeight, c.mode);
        area.fitViewport(c.windowWidth, c.windowHeight, c.mode);
        float x = 0.0f, y = 0.0f;
        area.windowToArea(c.windowX, c.windowY, x, y);
        EXPECT_FLOAT_EQ(x, c.areaX) << c.label;
        EXPECT_FLOAT_EQ(y, c.areaY) << c.label;
        float windowX = 0.0f, windowY = 0.0f;
        // Starts from the expected area position, not from the result above, so an error in
        // windowToArea cannot cancel out one in areaToWindow.
        area.areaToWindow(c.areaX, c.areaY, windowX, windowY);
        // The way back is allowed a thousandth of a pixel, since scales such as 640 / 720 have no
        // exact float value.
        EXPECT_NEAR(windowX, c.windowX, 1e-3f) << c.label;
        EXPECT_NEAR(windowY, c.windowY, 1e-3f) << c.label;
    }
}

// Padding

std::vector<unsigned char> patternPixels(int w, int h)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    // Gives 3, 10, 17 and so on. As 7 and 251 have no common factor, any 251 bytes in a row all
    // differ, so a row or byte copied from the wrong place shows up in a comparison.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return pixels;
}

// Returns an array made with new[], because pad can leave a different, larger array in the
// caller's pointer. The tests therefore delete what the pointer holds after the call.
unsigned char* newCopy(const std::vector<unsigned char>& pixels)
{
    unsigned char* copy = new unsigned char[pixels.size()];
    std::memcpy(copy, pixels.data(), pixels.size());
    return copy;
}

TEST(TexturePaddingTest, PadsToPowersOfTwoAndCoversTheImageFraction)
{
    // Each axis is rounded up by itself: 64 by 65 keeps its width and doubles its height to 128.
    // Sizes that are powers of two already, 1 included, come back unchanged with a false result.
    struct Case { int w, h, tw, th; bool padded; } cases[] = {
        {100, 50, 128, 64, true}, {1, 1, 1, 1, false}, {64, 65, 64, 128, true}, {256, 256, 256, 256, false}};
    for (const Case& c : cases)
    {
        unsigned char* pixels = newCopy(patternPixels(c.w, c.h));
        int tw = 0;
        int th = 0;
        EXPECT_EQ(TexturePadding::pad(pixels, c.w, c.h, tw, th), c.padded) << c.w << "x" << c.h;
        EXPECT_EQ(tw, c.tw);
        EXPECT_EQ(th, c.th);
        delete[] pixels;
    }
    // Both axes of a 100 by 50 image fill the same part of a 128 by 64 texture. The atlas test
    // below passes this fraction to entryRecord.
    EXPECT_FLOAT_EQ(100.0f / 128.0f, 0.78125f);
    EXPECT_FLOAT_EQ(50.0f / 64.0f, 0.78125f);
}

TEST(TexturePaddingTest, RepeatsTheLastRowAndFillsRowsWithTheirLastByte)
{
    // Chosen so that both axes need padding: 3 becomes 4, one extra column, and 65 becomes 128,
    // which adds 63 rows.
    const int w = 3;
    const int h = 65;
    const std::vector<unsigned char> source = patternPixels(w, h);
    unsigned char* pixels = newCopy(source);
    int tw = 0;
    int th = 0;
    // Has to stop the test on failure, since the loop below reads 128 rows of 16 bytes, far more
    // than the 780 bytes of the unpadded array.
    ASSERT_TRUE(TexturePadding::pad(pixels, w, h, tw, th));
    ASSERT_EQ(tw, 4);
    ASSERT_EQ(th, 128);
    const size_t rowBytes = w * 4;
    const size_t texRowBytes = static_cast<size_t>(tw) * 4;
    for (int y = 0; y < th; ++y)
    {
        // Rows 65 to 127 are expected to repeat row 64, the last one of the image.
        const int sourceRow = y < h ? y : h - 1;
        const unsigned char* expected = &source[sourceRow * rowBytes];
        const unsigned char* row = pixels + y * texRowBytes;
        ASSERT_EQ(std::memcmp(row, expected, rowBytes), 0) << "row " << y;
        // Bytes 12 to 15 of a row repeat byte 11, which is the fourth channel of the last pixel.
        // The extra column is thus not a copy of that pixel's colour.
        for (size_t b = rowBytes; b < texRowBytes; ++b)
            ASSERT_EQ(row[b], expected[rowBytes - 1]) << "row " << y << " byte " << b;
    }
    delete[] pixels;
}

TEST(TextureAtlasTest, EntryRecordScalesByImageAndPadding)
{
    // The entry's numbers are fractions of the image, not pixels, so the same entry serves both
    // atlas sizes below.
    AtlasEntry entry;
    entry.x = 0.5f;
    entry.y = 0.25f;
    entry.width = 0.25f;
    entry.height = 0.5f;
    ImageRecord plain = TextureAtlas::entryRecord(entry, 256, 256, 1.0f, 1.0f, 7);
    EXPECT_FLOAT_EQ(plain.texLeft, 0.5f);
    EXPECT_FLOAT_EQ(plain.texWidth, 0.25f);
    // A quarter of 256 pixels, and below it half of 256. The record's size is in pixels, while its
    // tex values stay fractions.
    EXPECT_FLOAT_EQ(plain.width, 64.0f);
    EXPECT_FLOAT_EQ(plain.height, 128.0f);
    EXPECT_EQ(plain.texture, 7u);

    // A 200 by 100 atlas padded to 256 by 128 covers 0.78125 of its texture on both axes.
    ImageRecord padded = TextureAtlas::entryRecord(entry, 200, 100, 0.78125f, 0.78125f, 7);
    // The size comes from the unpadded image, 0.25 * 200 and 0.5 * 100, while the texture
    // fractions shrink by the padding: 0.5 * 0.78125 = 0.390625.
    EXPECT_FLOAT_EQ(padded.width, 50.0f);
    EXPECT_FLOAT_EQ(padded.height, 50.0f);
    EXPECT_FLOAT_EQ(padded.texLeft, 0.390625f);
    EXPECT_FLOAT_EQ(padded.texTop, 0.1953125f);
    EXPECT_FLOAT_EQ(padded.texWidth, 0.1953125f);
    EXPECT_FLOAT_EQ(padded.texHeight, 0.390625f);
}

TEST(PremultiplyTest, ScalesColoursByAlphaAndKeepsOpaquePixels)
{
    // Products are cut, not rounded: 100 * 200 / 255 = 78.4 gives 78, and 2 * 254 / 255 = 1.99
    // gives 1. Alpha itself is kept, and alpha 0 clears the colour.
    struct Case { unsigned char in[4]; unsigned char out[4]; } cases[] = {
        {{10, 200, 255, 255}, {10, 200, 255, 255}},
        {{100, 255, 0, 200}, {78, 200, 0, 200}},
        {{255, 255, 255, 128}, {128, 128, 128, 128}},
        {{200, 90, 1, 0}, {0, 0, 0, 0}},
        {{1, 2, 3, 254}, {0, 1, 2, 254}}};
    for (const Case& c : cases)
    {
        unsigned char p[4];
        std::memcpy(p, c.in, 4);
        SDL2_0ImageLoader::premultiply(p, 1);
        EXPECT_EQ(std::vector<int>(p, p + 4), std::vector<int>(c.out, c.out + 4));
    }
}

TEST(FreetypeFontAtlasTest, AtlasHoldsTenCellsRoundedUpToAPowerOfTwo)
{
    // The larger side of the cell counts: ten times 16 is 160, which rounds up to 256, whereas ten
    // times 12 would have fitted into 128. In the same way 30 gives 300 and so 512.
    EXPECT_EQ(FreetypeFontAtlas::atlasSizeFor(12, 16), 256);
    EXPECT_EQ(FreetypeFontAtlas::atlasSizeFor(30, 20), 512);
    EXPECT_EQ(FreetypeFontAtlas::atlasSizeFor(6, 6), 64);
}

TEST(FreetypeFontAtlasTest, CharacterSetHas97CharactersInAtlasOrder)
{
    const std::wstring& set = FreetypeFontAtlas::characterSet();
    // The 95 printable ASCII characters from blank to tilde, plus two more at places 4 and 5. From
    // the dollar sign on, the place is therefore the character code minus 30: 126 - 30 = 96 for
    // the tilde.
    ASSERT_EQ(set.size(), 97u);
    EXPECT_EQ(set.substr(0, 4), L" !\"#");
    EXPECT_EQ(set[4], L'\u00C2');
    EXPECT_EQ(set[5], L'\u00A3');
    EXPECT_EQ(set[6], L'$');
    EXPECT_EQ(set[96], L'~');
}

// Text layout against a small glyph map: every glyph 10 wide with bearing 1, top 8 and
// line height 12.

class RecordingCallback : public TextLayout::MissingGlyphCallback
{
public:
    // Notes the request first, so refused characters are recorded too. An addable character gets a
    // glyph with the fixture's measures in the map. For others the end iterator tells the layout
    // that there is no glyph.
    GlyphMap::iterator missingGlyph(uint16_t character, GlyphMap& glyphMap, const std::wstring& fontName) override
    {
        requests.push_back(character);
        if (!addable.count(character))
            return glyphMap.end();
        Glyph glyph;
        glyph.imageName = fontName + static_cast<wchar_t>(character);
        glyph.advance = 10.0f;
        glyph.bearingX = 1.0f;
        glyph.top = 8.0f;
        glyph.lineHeight = 12.0f;
        return glyphMap.emplace(character, glyph).first;
    }

    std::vector<uint16_t> requests;
    // Serves as a set: missingGlyph asks whether the key is present and does not read the bool.
    std::map<uint16_t, bool> addable;
};

class TextLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These six characters are the whole starting map. Any other character in a test's text
        // makes the layout turn to the callback.
        for (wchar_t c : std::wstring(L" abcde"))
        {
            Glyph glyph;
            glyph.imageName = std::wstring(L"F") + c;
            glyph.width = 8.0f;
            glyph.advance = 10.0f;
            glyph.bearingX = 1.0f;
            glyph.top = 8.0f;
            glyph.lineHeight = 12.0f;
            font.glyphMap.emplace(static_cast<uint16_t>(c), glyph);
        }
    }

    // Joins the quads' characters in drawing order, which shows which blanks, line feeds and
    // unknown characters produced no quad.
    std::wstring characters() const
    {
        std::wstring s;
        for (const GlyphQuad& q : layout.quads)
            s += static_cast<wchar_t>(q.character);
        return s;
    }

    // Checks x as pen position plus bearing and y as line distance minus top, so the first glyph
    // of the first line is at (1, -8). A failed ASSERT here leaves only this helper, and the
    // calling test goes on.
    void expectQuad(size_t i, wchar_t c, float x, float y)
    {
        ASSERT_LT(i, layout.quads.size());
        EXPECT_EQ(layout.quads[i].character, static_cast<uint16_t>(c)) << "quad " << i;
        EXPECT_FLOAT_EQ(layout.quads[i].x, x) << "quad " << i;
        EXPECT_FLOAT_EQ(layout.quads[i].y, y) << "quad " << i;
    }

    FontRecord font;
    TextLayout layout;
    RecordingCallback callback;
};

TEST_F(TextLayoutTest, WrapsAfterTheFirstWordAndDropsTheBlank)
{
    // The pen reaches 40 after c, and d would end at 50, beyond 45. The whole word cd moves down,
    // to y 12 - 8 = 4, and the blank before it gets no quad.
    layout.layout(L"ab cd", font, 45.0f, 1.0f, 0, L"F", callback);
    EXPECT_EQ(characters(), L"abcd");
    expectQuad(0, L'a', 1, -8);
    expectQuad(1, L'b', 11, -8);
    expectQuad(2, L'c', 1, 4);
    expectQuad(3, L'd', 11, 4);
    EXPECT_EQ(layout.quads[0].imageName, L"Fa");
}

TEST_F(TextLayoutTest, LongWordBreaksOneGlyphBeforeTheOverflow)
{
    // a, b and c end at 30 and d would end at 40. The break lies one glyph earlier than needed, so
    // c moves down too and e lands at 20 + 1 = 21 on the second line.
    layout.layout(L"abcde", font, 35.0f, 1.0f, 0, L"F", callback);
    EXPECT_EQ(characters(), L"abcde");
    expectQuad(1, L'b', 11, -8);
    expectQuad(2, L'c', 1, 4);
    expectQuad(4, L'e', 21, 4);
}

TEST_F(TextLayoutTest, JustificationShiftsEachLine)
{
    // The twelve glyphs are 120 wide and leave 80 of the 200 free. The shift is 80 * justification
    // / 2, plus the bearing of 1, and the value 5 follows the same formula to 201.
    struct Case { int justification; float firstX; } cases[] = {{0, 1}, {1, 41}, {2, 81}, {5, 201}};
    for (const Case& c : cases)
    {
        layout.layout(L"abcdabcdabcd", font, 200.0f, 1.0f, c.justification, L"F", callback);
        // Still 12 after the second and later rounds, so a layout call replaces the earlier quads
        // and does not add to them.
        ASSERT_EQ(layout.quads.size(), 12u);
        EXPECT_FLOAT_EQ(layout.quads[0].x, c.firstX) << "justification " << c.justification;
    }
}

TEST_F(TextLayoutTest, TwoLineFeedsAdvanceTwiceWithoutQuads)
{
    layout.layout(L"a\n\nb", font, 500.0f, 1.0f, 0, L"F", callback);
    ASSERT_EQ(characters(), L"ab");
    // Two line feeds move the line down by 2 * 12 = 24, and the top of 8 comes off that.
    expectQuad(1, L'b', 1, 24 - 8);
}

TEST_F(TextLayoutTest, ScaleMultipliesBearingAdvanceTopAndLineDistance)
{
    layout.layout(L"ab\na", font, 500.0f, 2.0f, 0, L"F", callback);
    // With scale 2 the bearing becomes 2 and the top 16. The b stands at 10 * 2 + 2 = 22, and the
    // next line is 24 lower.
    expectQuad(0, L'a', 2, -16);
    expectQuad(1, L'b', 22, -16);
    expectQuad(2, L'a', 2, 24 - 16);
    EXPECT_FLOAT_EQ(layout.quads[0].advance, 20.0f);
}

TEST_F(TextLayoutTest, MissingGlyphIsRequestedOnceThenFoundInTheMap)
{
    callback.addable[0xE9] = true;
    layout.layout(L"a\u00e9 \u00e9", font, 500.0f, 1.0f, 0, L"F", callback);
    // The first é goes through the callback, which puts it into the map, and the second is found
    // there. The blank keeps its quad, as no line is broken at it.
    EXPECT_EQ(callback.requests, std::vector<uint16_t>{0xE9});
    EXPECT_EQ(characters(), L"a\u00e9 \u00e9");
    EXPECT_EQ(layout.quads[1].imageName, L"F\u00e9");
}

TEST_F(TextLayoutTest, UnloadableCharacterIsSkipped)
{
    layout.layout(L"a?b", font, 500.0f, 1.0f, 0, L"F", callback);
    EXPECT_EQ(callback.requests, std::vector<uint16_t>{'?'});
    EXPECT_EQ(characters(), L"ab");
    // The refused character does not move the pen either, so b stands directly after a.
    expectQuad(1, L'b', 11, -8);
}

TEST_F(TextLayoutTest, GlyphWiderThanAnEmptyLineIsPlacedAnyway)
{
    // No glyph fits into 5 units. Each line still takes one, since a line that refused its first
    // glyph could never get past it.
    layout.layout(L"ab", font, 5.0f, 1.0f, 0, L"F", callback);
    EXPECT_EQ(characters(), L"ab");
    expectQuad(0, L'a', 1, -8);
    expectQuad(1, L'b', 1, 4);

    // One glyph per line when only one fits: the line's only glyph is never taken back.
    layout.layout(L"abc", font, 15.0f, 1.0f, 0, L"F", callback);
    EXPECT_EQ(characters(), L"abc");
    // Third line: 2 * 12 - 8 = 16.
    expectQuad(2, L'c', 1, 16);
}

TEST_F(TextLayoutTest, EveryLayoutGetsANewRevision)
{
    const uint64_t first = layout.getRevision();
    layout.layout(L"ab", font, 500.0f, 1.0f, 0, L"F", callback);
    EXPECT_NE(layout.getRevision(), first);
    TextLayout other;
    // Revisions differ between objects as well as between calls, so a revision can tell a new
    // layout from an earlier one at the same address.
    EXPECT_NE(other.getRevision(), layout.getRevision());
}

// The shader renderer's matrices

Point apply(const MatrixStack::Matrix& m, float x, float y)
{
    // Reads the matrix column by column, with the translation in elements 12 and 13. The input z
    // is taken as 0 and the resulting z and w are ignored.
    return Point(m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]);
}

TEST(MatrixStackTest, LastOperationAppliesFirst)
{
    MatrixStack stack;
    stack.translate(10.0f, 20.0f, 0.0f);
    stack.scale(2.0f, 3.0f, 1.0f);
    // The point is scaled to (2, 3) and then moved to (12, 23). The opposite order would give (22,
    // 63).
    const Point p = apply(stack.matrix(), 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(p.x, 12.0f);
    EXPECT_FLOAT_EQ(p.y, 23.0f);
}

TEST(MatrixStackTest, RotationTurnsByMinusTheAngleAndZeroAxisMeansZ)
{
    const float quarter = 1.5707963f;
    MatrixStack stack;
    // An axis of three zeros stands for z. A positive quarter turn takes (1, 0) to (0, -1), the
    // opposite sense to the usual rotation matrix.
    stack.rotate(quarter, 0.0f, 0.0f, 0.0f);
    const Point p = apply(stack.matrix(), 1.0f, 0.0f);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, -1.0f, 1e-6f);
}

TEST(MatrixStackTest, PopRestoresAndGivesIdentityWhenNothingIsSaved)
{
    MatrixStack stack;
    stack.translate(5.0f, 6.0f, 0.0f);
    stack.push();
    stack.scale(3.0f, 3.0f, 1.0f);
    stack.pop();
    // Only the translation is left, 1 + 5 = 6, as the scale was made after the push.
    EXPECT_FLOAT_EQ(apply(stack.matrix(), 1.0f, 1.0f).x, 6.0f);
    // Nothing is saved any more, so this pop drops the translation as well and does not keep the
    // current matrix.
    stack.pop();
    EXPECT_EQ(stack.matrix(), MatrixStack::identity());
}

TEST(MatrixStackTest, OrthographicMapsTheDrawingAreaToClipSpace)
{
    // The arguments are left, right, bottom and top. The bottom is 720 because y grows downwards
    // in the drawing area. Elements 3 and 7 hold the offsets here, unlike in the matrices that
    // apply reads.
    const MatrixStack::Matrix p = MatrixStack::orthographic(0.0f, 1280.0f, 720.0f, 0.0f);
    // Row order: clip x = p[0] x + p[3], clip y = p[5] y + p[7].
    EXPECT_FLOAT_EQ(p[0] * 0.0f + p[3], -1.0f);
    EXPECT_FLOAT_EQ(p[5] * 0.0f + p[7], 1.0f);
    EXPECT_FLOAT_EQ(p[0] * 1280.0f + p[3], 1.0f);
    EXPECT_FLOAT_EQ(p[5] * 720.0f + p[7], -1.0f);
}

// The transform the shader renderer builds for drawLine maps the 8-unit image onto the band.
TEST(MatrixStackTest, LineTransformLaysTheImageAlongTheSegment)
{
    // The vertical segment needs no turn and covers x 6 to 14. The horizontal one is turned a
    // quarter, which puts the image's left edge below the line at y 4 and its right edge above it
    // at y -4.
    struct Case { Point start, end, corner0, corner1; } cases[] = {
        {{10, 10}, {10, 110}, {6, 10}, {14, 110}},
        {{0, 0}, {100, 0}, {0, 4}, {100, -4}}};
    for (const Case& c : cases)
    {
        const float dx = c.end.x - c.start.x;
        const float dy = c.end.y - c.start.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        MatrixStack stack;
        stack.translate(c.start.x - 4.0f, c.start.y, 0.0f);
        // This translation and the one after the rotation make the image turn about its middle
        // column, x 4, so the band stays centred on the segment.
        stack.translate(4.0f, 0.0f, 0.0f);
        // The arguments are dx, dy and not the usual dy, dx, since the image's length runs along y
        // and the angle is measured from that axis.
        stack.rotate(std::atan2(dx, dy), 0.0f, 0.0f, 1.0f);
        stack.translate(-4.0f, 0.0f, 0.0f);
        // The image is 8 units long, so an eighth of the length stretches it to the segment: a
        // length of 100 gives 12.5, and 8 * 12.5 = 100.
        stack.scale(1.0f, length * 0.125f, 0.0f);
        const Point a = apply(stack.matrix(), 0.0f, 0.0f);
        const Point b = apply(stack.matrix(), 8.0f, 8.0f);
        EXPECT_NEAR(a.x, c.corner0.x, 1e-4f);
        EXPECT_NEAR(a.y, c.corner0.y, 1e-4f);
        EXPECT_NEAR(b.x, c.corner1.x, 1e-4f);
        EXPECT_NEAR(b.y, c.corner1.y, 1e-4f);
    }
}

}

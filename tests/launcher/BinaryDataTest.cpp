// The embedded pictures and the named lookup of the resource table.
#include "app/JuceHelperStuff.h"
#include "resources/BinaryData.h"
#include "resources/Images.h"
#include "resources/LookAndFeelImages.h"

#include <gtest/gtest.h>

namespace
{
    // The size is tested first so that memcmp never reads past a shorter buffer.
    bool startsWithPngSignature (const char* data, int size)
    {
        static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        return size >= 8 && std::memcmp (data, signature, 8) == 0;
    }
}

TEST (BinaryData, NamedResourcesAreFoundByTheirSymbolNames)
{
    const struct { const char* name; const char* data; int size; int pixels; } cases[] = {
        { "icon16_png", BinaryData::icon16_png, BinaryData::icon16_pngSize, 16 },
        { "icon256_png", BinaryData::icon256_png, BinaryData::icon256_pngSize, 256 },
        { "icon512_png", BinaryData::icon512_png, BinaryData::icon512_pngSize, 512 },
    };
    for (const auto& c : cases)
    {
        // A value no resource has, so the lookup must have written the size itself.
        int size = -1;
        const char* data = BinaryData::getNamedResource (c.name, size);
        // Compares addresses, not text: the lookup must return the very array behind the symbol.
        // It is an ASSERT because the lines below read from that pointer.
        ASSERT_EQ (data, c.data) << c.name;
        EXPECT_EQ (size, c.size);
        EXPECT_TRUE (startsWithPngSignature (data, size));

        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        EXPECT_EQ (image.getWidth(), c.pixels) << c.name;
        EXPECT_EQ (image.getHeight(), c.pixels);
        EXPECT_FALSE (image.hasAlphaChannel()) << c.name << " is RGB";
    }
}

TEST (BinaryData, UnknownNamesGiveNothing)
{
    // Near misses of a real name: suffix left off, empty, trailing space, other case, and null.
    // The cast is needed because a bare nullptr has another type than the strings, and the list's
    // type could not be deduced.
    for (const char* name : { "icon16", "", "icon16_png ", "ICON16_PNG", static_cast<const char*> (nullptr) })
    {
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name ? name : "(null)");
        // The size must be reset to 0 on failure and not left at 123.
        EXPECT_EQ (size, 0);
    }
}

TEST (BinaryData, ANameWithTheSameHashIsNotTheResource)
{
    // "icon16_png" with its last two bytes traded for two that hash the same:
    // 'n', 'g' gives 110 * 31 + 103 and 'o', 'H' gives 111 * 31 + 72.
    int size = 123;
    // Both sums are 3513 and the eight characters before them are the same, so a lookup that
    // compared hashes alone would return the icon here.
    EXPECT_EQ (BinaryData::getNamedResource ("icon16_poH", size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedImages, HaveTheirSizesAndFormats)
{
    const struct { const char* what; const char* data; int size; int pixels; } cases[] = {
        { "Images::icon16_png", Images::icon16_png, Images::icon16_pngSize, 16 },
        { "Images::icon512_png", Images::icon512_png, Images::icon512_pngSize, 512 },
        { "folder", LookAndFeelImages::lookandfeelfolder_32_png, LookAndFeelImages::lookandfeelfolder_32_pngSize, 32 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (startsWithPngSignature (c.data, c.size)) << c.what;
        const auto image = juce::ImageFileFormat::loadFrom (c.data, static_cast<size_t> (c.size));
        EXPECT_EQ (image.getWidth(), c.pixels) << c.what;
        EXPECT_EQ (image.getHeight(), c.pixels) << c.what;
        // Unlike the BinaryData icons of the same names, these carry an alpha channel, so one set
        // cannot stand in for the other.
        EXPECT_TRUE (image.hasAlphaChannel()) << c.what << " is RGBA";
    }
}

TEST (EmbeddedImages, TheMagnifyingGlassIsASixtyFourUnitSvg)
{
    const auto drawable = JuceHelperStuff::loadSVGFromMemory (LookAndFeelImages::magnifyingglass_svg,
                                                              LookAndFeelImages::magnifyingglass_svgSize);
    // Stops the test on null, since the next line dereferences the drawable.
    ASSERT_NE (drawable, nullptr);
    EXPECT_EQ (drawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 64.0f, 64.0f));

    EXPECT_EQ (JuceHelperStuff::loadSVGFromMemory (Images::icon16_png, Images::icon16_pngSize), nullptr);
    // Well-formed XML is not enough; the root here is not an svg element. The 7 is the length of
    // the text without its terminator.
    EXPECT_EQ (JuceHelperStuff::loadSVGFromMemory ("<html/>", 7), nullptr);
}

/*
 * Loads the stored PNG and compares it with the picture pixel by pixel in red, green and blue,
 * leaving alpha out. Two limits apply together: the mean catches a slight change everywhere, the
 * count a strong change in a small area. In regeneration mode it writes the file and returns
 * without comparing.
 */
#include "GoldenPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>

void expectMatchesGolden (const juce::Image& picture, const juce::String& name)
{
    const auto file = juce::File (LAUNCHER_EXPECTED_DIR).getChildFile (name);
    const char* regenerate = std::getenv ("OSTREL_REGENERATE_GOLDEN");
    if (regenerate != nullptr && juce::String (regenerate) == "1")
    {
        // A FileOutputStream appends to an existing file, so the old picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out)) << file.getFullPathName();
        return;
    }

    const auto expected = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (expected.isValid()) << "missing golden picture " << file.getFullPathName();
    // The loop reads both pictures at the same coordinates, so their sizes must agree.
    ASSERT_EQ (expected.getWidth(), picture.getWidth());
    ASSERT_EQ (expected.getHeight(), picture.getHeight());

    double sum = 0.0;
    int clearlyDifferent = 0;
    const juce::Image::BitmapData a (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (expected, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto p = a.getPixelColour (x, y);
            const auto q = b.getPixelColour (x, y);
            const int diffs[] = { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()) };
            sum += diffs[0] + diffs[1] + diffs[2];
            if (std::max ({ diffs[0], diffs[1], diffs[2] }) > 48)
                ++clearlyDifferent;
        }
    const double pixels = static_cast<double> (picture.getWidth()) * picture.getHeight();
    // For 100 x 100 pixels, the differences must total less than 30000, and fewer than 20 pixels
    // may have a channel off by more than 48.
    EXPECT_LT (sum / (3.0 * pixels), 1.0) << name;
    EXPECT_LT (clearlyDifferent / pixels, 0.002) << name << ": " << clearlyDifferent << " pixels differ clearly";
}

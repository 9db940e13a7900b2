// The look-and-feel draws with the scheme's colours, whatever the widgets' own colours say, and with
// the typefaces built into the launcher.
#include "app/TamselLAF.h"

#include <gtest/gtest.h>

namespace
{
    // Gives each test a scheme folder of its own. A test builds ColourScheme from that folder,
    // then TamselLAF from the scheme, then the component it paints. Locals die in reverse order,
    // so the component is gone before its look-and-feel even when an ASSERT leaves the test early.
    class TamselLAFTest : public testing::Test
    {
    protected:
        // Declared before folder, whose initialiser asks it for a path. It only picks an unused
        // name; SetUp makes a directory there.
        juce::TemporaryFile temporary;
        juce::File folder = temporary.getFile();

        void SetUp() override
        {
            // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs
            // against a missing or half-written scheme.
            ASSERT_TRUE (folder.createDirectory());
            // A scheme whose text is pure blue and whose tick boxes are transparent.
            ASSERT_TRUE (folder.getChildFile ("default.colourscheme").replaceWithText (
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuintrelColourScheme>\n"
                "<Colour name=\"Text Colour\" value=\"ff0000ff\"/>\n"
                "<Colour name=\"Vector Colour\" value=\"ffff0000\"/>\n"
                "<Colour name=\"Tick Box Colour\" value=\"0\"/>\n"
                "</QuintrelColourScheme>\n"));
        }
        // Runs before the fixture's members are destroyed, so the directory and the scheme file in
        // it are gone by the time temporary cleans up its own path.
        void TearDown() override { folder.deleteRecursively(); }
    };

    // Pixel counts sorted by colour. The scheme's text is blue and its vector colour red, so a
    // count tells which scheme colour did the drawing.
    struct Ink
    {
        int blue = 0, red = 0, other = 0;
    };

    /** Counts the clearly coloured (and the clearly dark) pixels of a component drawn on white. */
    Ink inkOf (juce::Component& component)
    {
        juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
        {
            // The Graphics lives in a scope of its own, so drawing is finished before the pixels
            // are read.
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            component.paintEntireComponent (g, false);
        }
        Ink ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Only strong colour counts, so soft edges fall elsewhere: pure blue (0, 0, 255)
                // is blue, while half-blended blue on white, about (128, 128, 255), fails the red
                // limit and lands in other because its smallest channel is under 200. A pale (220,
                // 220, 220) is not counted at all.
                if (c.getBlue() > 200 && c.getRed() < 100 && c.getGreen() < 100)
                    ++ink.blue;
                else if (c.getRed() > 200 && c.getBlue() < 100 && c.getGreen() < 100)
                    ++ink.red;
                else if (juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) < 200)
                    ++ink.other;
            }
        return ink;
    }
}

// Each widget is told to use red and the scheme says blue, so one red pixel means the widget's own
// colour got through. The blue minimums are low because only the solid cores of the letters count.
TEST_F (TamselLAFTest, LabelsAndButtonTextsUseTheSchemesTextColour)
{
    ColourScheme scheme (folder);
    TamselLAF laf (scheme);

    juce::Label label ("label", "Some text WWW");
    label.setLookAndFeel (&laf);
    label.setColour (juce::Label::textColourId, juce::Colours::red);  // ignored
    label.setFont (juce::Font (20.0f, juce::Font::bold));
    label.setSize (200, 30);
    const auto labelInk = inkOf (label);
    EXPECT_GT (labelInk.blue, 20);
    EXPECT_EQ (labelInk.red, 0);
    label.setLookAndFeel (nullptr);

    juce::TextButton button ("Launch Game");
    button.setLookAndFeel (&laf);
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::red);  // ignored
    button.setSize (128, 40);
    EXPECT_GT (inkOf (button).blue, 10);
    EXPECT_EQ (inkOf (button).red, 0);
    button.setLookAndFeel (nullptr);
}

TEST_F (TamselLAFTest, ATransparentTickBoxShowsOnlyTheTick)
{
    ColourScheme scheme (folder);
    TamselLAF laf (scheme);

    juce::ToggleButton toggle;  // no text: only the tick box is drawn
    toggle.setLookAndFeel (&laf);
    toggle.setSize (40, 40);

    const auto unticked = inkOf (toggle);
    // All three counts must be zero, which still allows shading whose channels all stay at 200 or
    // above.
    EXPECT_EQ (unticked.red + unticked.blue + unticked.other, 0) << "the transparent sphere barely shows";

    // Only the toggle state changes between the two paintings, so the red pixels must come from
    // the tick.
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (inkOf (toggle).red, 5) << "the tick is drawn in the vector colour";
    toggle.setLookAndFeel (nullptr);
}

TEST_F (TamselLAFTest, CopiesTheSchemeIntoTheFrameworksColourIdsOnce)
{
    ColourScheme scheme (folder);
    // Set before the look-and-feel is built, because the constructor is where the colours are
    // copied.
    scheme["Button Colour"] = juce::Colour (0xff112233);
    TamselLAF laf (scheme);
    EXPECT_EQ (laf.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff112233));
    EXPECT_EQ (laf.findColour (juce::ComboBox::buttonColourId), juce::Colour (0xff112233));
    // This colour is neither in the scheme file from SetUp nor set above, so it checks a default.
    EXPECT_EQ (laf.findColour (juce::DirectoryContentsDisplayComponent::highlightColourId), juce::Colour (0xffd7d1b5));

    // A later change to the scheme leaves the colour ids of an existing look-and-feel as they
    // were; it takes a new TamselLAF to pick it up.
    scheme["Button Colour"] = juce::Colour (0xff445566);
    EXPECT_EQ (laf.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff112233));
}

// Text is drawn with the typefaces built into the launcher, in the style asked for, whatever the
// machine's fonts; a family named by the caller is still looked up on the machine.
TEST_F (TamselLAFTest, TheDefaultFamiliesAreTheTypefacesBuiltIn)
{
    ColourScheme scheme (folder);
    TamselLAF laf (scheme);
    // The first two fonts name no family and the last two use JUCE's placeholder for the default
    // monospaced one, so the look-and-feel must choose the real family. A plain font is expected
    // as "Book", the name DejaVu gives its regular style.
    const struct
    {
        juce::Font font;
        const char* name;
        const char* style;
    } cases[] = {
        { juce::Font (15.0f), "DejaVu Sans", "Book" },
        { juce::Font (15.0f, juce::Font::bold), "DejaVu Sans", "Bold" },
        { juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain), "DejaVu Sans Mono", "Book" },
        { juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::bold), "DejaVu Sans Mono", "Bold" },
    };
    for (const auto& c : cases)
    {
        const auto typeface = laf.getTypefaceForFont (c.font);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.name) << c.font.toString();
        EXPECT_EQ (typeface->getStyle(), c.style) << c.font.toString();
        EXPECT_GT (typeface->getStringWidth ("Patcher"), 0.0f) << "its glyphs are there";
    }
    // Two separate but equal fonts must give the same typeface object: the pointers are compared,
    // so making a new one per call would fail.
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font (15.0f)), laf.getTypefaceForFont (juce::Font (15.0f))) << "made once";
}

TEST_F (TamselLAFTest, TheDefaultFolderImageIsTheEmbeddedFolderPicture)
{
    ColourScheme scheme (folder);
    TamselLAF laf (scheme);
    const auto* image = laf.getDefaultFolderImage();
    ASSERT_NE (image, nullptr);
    EXPECT_EQ (image->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 32.0f, 32.0f));
    EXPECT_EQ (laf.getDefaultFolderImage(), image) << "made once";
}

TEST_F (TamselLAFTest, AWarningBoxDrawsItsMessageOnce)
{
    ColourScheme scheme (folder);
    TamselLAF laf (scheme);

    juce::AlertWindow alert ("Cannot open patch", "WWWW MMMM the message of this warning box", juce::MessageBoxIconType::NoIcon);
    alert.setLookAndFeel (&laf);
    // The box keeps its message in a hidden label too, for screen readers.
    juce::Label* hidden = nullptr;
    // The label is found by its text, since it is a child the alert window makes for itself.
    for (auto* child : alert.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().contains ("WWWW"))
            hidden = label;
    // These three checks keep the comparison below meaningful: with no label, or one already
    // invisible or without width, hiding it would change nothing and the test would pass for no
    // reason.
    ASSERT_NE (hidden, nullptr);
    ASSERT_TRUE (hidden->isVisible());
    ASSERT_GT (hidden->getWidth(), 0);

    // Captures the alert by reference, so each call paints it in its state at that moment.
    const auto drawn = [&alert]
    {
        juce::Image image (juce::Image::RGB, alert.getWidth(), alert.getHeight(), true);
        juce::Graphics g (image);
        alert.paintEntireComponent (g, false);
        return image;
    };
    const auto withLabel = drawn();
    hidden->setVisible (false);
    const auto withoutLabel = drawn();
    // Pixels must match exactly, so even a faint second copy of the text along the letters' edges
    // is counted.
    int differing = 0;
    for (int y = 0; y < withLabel.getHeight(); ++y)
        for (int x = 0; x < withLabel.getWidth(); ++x)
            differing += withLabel.getPixelAt (x, y) != withoutLabel.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "the hidden label drew its text over the box's own";
    alert.setLookAndFeel (nullptr);
}

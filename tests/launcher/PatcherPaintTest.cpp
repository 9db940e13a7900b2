// The patch bay's painting, compared with a golden picture in expected/ and probed where the
// colours are exact. OSTREL_REGENERATE_GOLDEN=1 writes the golden picture anew instead (look at it
// before committing):
//     OSTREL_REGENERATE_GOLDEN=1 xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/launcher_patcher_screen_tests
#include "PatcherFixture.h"

#include <cstdlib>

namespace
{
    bool regenerating()
    {
        const char* value = std::getenv ("OSTREL_REGENERATE_GOLDEN");
        return value != nullptr && juce::String (value) == "1";
    }

    juce::File expected (const juce::String& name)
    {
        return juce::File (LAUNCHER_EXPECTED_DIR).getChildFile (name);
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    /** Whether two pictures match: few pixels clearly different and a small mean difference, so
        that a slightly different font rasteriser does not count, while a missing wire or box does. */
    ::testing::AssertionResult matches (const juce::Image& picture, const juce::Image& golden)
    {
        if (picture.getBounds() != golden.getBounds())
            return ::testing::AssertionFailure() << "size " << picture.getBounds().toString()
                                                 << ", expected " << golden.getBounds().toString();
        double sum = 0.0;
        int clearlyDifferent = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto a = picture.getPixelAt (x, y);
                const auto b = golden.getPixelAt (x, y);
                const int dr = std::abs (a.getRed() - b.getRed());
                const int dg = std::abs (a.getGreen() - b.getGreen());
                const int db = std::abs (a.getBlue() - b.getBlue());
                sum += dr + dg + db;
                if (juce::jmax (dr, dg, db) > 48)
                    ++clearlyDifferent;
            }
        const double pixels = picture.getWidth() * picture.getHeight();
        const double meanAbs = sum / (3.0 * pixels);
        const double share = clearlyDifferent / pixels;
        if (meanAbs < 1.5 && share < 0.004)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "mean difference " << meanAbs << ", clearly different share " << share;
    }

    ::testing::AssertionResult hasColour (const juce::Image& picture, juce::Point<int> at, juce::Colour colour)
    {
        const auto got = picture.getPixelAt (at.x, at.y);
        const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs (a - b) <= 2; };
        if (near (got.getRed(), colour.getRed()) && near (got.getGreen(), colour.getGreen())
            && near (got.getBlue(), colour.getBlue()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << at.toString() << " is " << got.toDisplayString (false)
                                             << ", expected " << colour.toDisplayString (false);
    }
}

using PatcherPaintTest = PatcherFixture;

TEST_F (PatcherPaintTest, BoxesWiresAndADraggedWireMatchTheGoldenPicture)
{
    // Fixed texts only, so the picture does not depend on which ports are free.
    for (int n = 0; n < 2; ++n)
        click (panelButton ("addListenPortButton"));
    for (int n = 0; n < 3; ++n)
        click (panelButton ("addSendPortButton"));
    wire (0, 0);
    wire (0, 2);
    wire (1, 1);
    Gesture dragging (listenBoxAt (1), listenJack + juce::Point<int> (6, 0));
    dragging.dragTo ({ 300, 250 });

    const auto picture = panel->createComponentSnapshot (panel->getLocalBounds());
    dragging.releaseAt ({ 300, 250 });

    const auto goldenFile = expected ("patcher.png");
    if (regenerating())
    {
        ASSERT_TRUE (savePng (picture, goldenFile)) << goldenFile.getFullPathName();
        return;
    }

    // Exact colours where nothing else is drawn. The Patcher sits in the view at (8, 8) of the panel.
    const juce::Point<int> view (8, 8);
    const juce::Colour paper (0xffeeece1);
    EXPECT_TRUE (hasColour (picture, { 3, 3 }, paper));
    EXPECT_TRUE (hasColour (picture, { 7, 100 }, paper.overlaidWith (juce::Colour (0x60000000)))) << "the frame";
    EXPECT_TRUE (hasColour (picture, view + juce::Point<int> (100, 280), paper.brighter (0.5f))) << "the ground";
    // The visible half of listen box 0's jack, and of send box 0's.
    EXPECT_TRUE (hasColour (picture, view + juce::Point<int> (8 + 134, 8 + 24), juce::Colour (0xff9696c1)));
    const auto sendBox = sendBoxAt (0).getPosition();
    EXPECT_TRUE (hasColour (picture, view + sendBox + juce::Point<int> (6, 32), juce::Colour (0xff9696c1)));
    EXPECT_TRUE (hasColour (picture, view + juce::Point<int> (8 + 20, 8 + 40), paper)) << "a listen box's body";
    // Halfway along the wire from listen jack 0 (136, 32) to send jack 0, where the curve passes
    // through the middle of both ends.
    const auto from = juce::Point<int> (8 + 128, 8 + 24);
    const auto to = sendBox + juce::Point<int> (12, 32);
    EXPECT_TRUE (hasColour (picture, view + (from + to) / 2, juce::Colour (0xffb0b0ff))) << "a wire";
    // The dragged wire ends at the pointer.
    EXPECT_TRUE (hasColour (picture, view + juce::Point<int> (297, 250), juce::Colour (0xffb0b0ff))) << "the dragged wire";

    auto golden = juce::ImageFileFormat::loadFrom (goldenFile);
    ASSERT_TRUE (golden.isValid()) << "missing golden picture " << goldenFile.getFullPathName();
    const auto result = matches (picture, golden);
    const auto drawn = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("patcher_actual.png");
    if (! result)
        savePng (picture, drawn);
    EXPECT_TRUE (result) << "the picture drawn is in " << drawn.getFullPathName();
}

TEST_F (PatcherPaintTest, ARoutedWireAndAMutedWireReadAsSuchAtAGlance)
{
    click (panelButton ("addListenPortButton"));
    for (int n = 0; n < 3; ++n)
        click (panelButton ("addSendPortButton"));
    wire (0, 0);
    wire (0, 1);
    wire (0, 2);
    const auto wires = patcher->getWires (listenId (0));
    ASSERT_EQ (wires.size(), 3u);
    WireFilter::Route route;
    route.patterns.add ("/player/*/x");
    ASSERT_TRUE (patcher->getMenus().setWireRoute (wires[0], route));
    patcher->getMenus().setWireMuted (wires[2], true);

    const auto picture = panel->createComponentSnapshot (panel->getLocalBounds());
    const juce::Point<int> view (8, 8);
    // The handle in the middle of each wire: dark for a routed wire, grey for a muted one, and
    // none on a plain wire, which is drawn as it always was.
    EXPECT_TRUE (hasColour (picture, view + patcher->getCanvas().getWireHandle (wires[0]).roundToInt(), juce::Colour (0xff4a4a9a))) << "routed";
    EXPECT_TRUE (hasColour (picture, view + patcher->getCanvas().getWireHandle (wires[1]).roundToInt(), juce::Colour (0xffb0b0ff))) << "plain";
    EXPECT_TRUE (hasColour (picture, view + patcher->getCanvas().getWireHandle (wires[2]).roundToInt(), juce::Colour (0xffc4c4cc).darker (0.4f)))
        << "muted";

    // A refused route is told and changes nothing.
    route.patterns.set (0, "/[oops");
    EXPECT_FALSE (patcher->getMenus().setWireRoute (wires[0], route));
    EXPECT_EQ (content->getPatchBay().getWire (wires[0])->route.patterns, juce::StringArray ({ "/player/*/x" }));
    EXPECT_EQ (countAlertWindows ("Cannot route the wire"), 1);
}

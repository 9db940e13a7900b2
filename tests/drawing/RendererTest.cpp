// Both renderers for real on the X server's OpenGL: pixels read back with grabFrame, compared
// with golden pictures in expected/ and probed where the geometry is exact.
//
// OSTREL_REGENERATE_GOLDEN=1 writes the golden pictures anew (the shared scene from the shader
// renderer, the connected-line panel from each renderer) instead of comparing with them.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "GLTestWindow.h"
#include "TestLog.h"
#include "drawing/DrawerChoice.h"
#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"
#include "drawing/TextureAtlas.h"

namespace
{

// Selects the renderer under test; the parameterised tests run once for each value.
enum class Kind
{
    Immediate,
    Shader
};

// The text becomes part of both the test names and the golden file names, such as
// connected_line_shader.png, so a change here also needs renamed pictures.
std::string kindName(Kind kind)
{
    return kind == Kind::Immediate ? "immediate" : "shader";
}

// Returned as the common base, so the shared tests can use nothing that belongs to one renderer.
// The tests for a single renderer cast it back.
std::shared_ptr<GLDrawerBase> makeDrawer(Kind kind)
{
    if (kind == Kind::Immediate)
        return std::make_shared<GLImmediateDrawer>();
    return std::make_shared<GLESDrawer>();
}

// Leaves no state of an earlier drawer bound; the game only ever has one.
void resetGLState()
{
    // All drawers of the program share one context, so a program, vertex array or buffer bound by
    // the last one would otherwise act on the next one's drawing.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Turns off vertex attributes 0 to 2 of the default vertex array, which was bound just above.
    for (GLuint i = 0; i < 3; ++i)
        glDisableVertexAttribArray(i);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A leftover model-view matrix would move whatever is drawn through the fixed-function
    // pipeline.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Opens the shared window if needed, clears old GL state and returns an initialised drawer. With
// the defaults, area and window are both 1280 by 720, so one drawing unit is one pixel and there
// are no bars. Returns null when there is no window, so callers have to check.
std::shared_ptr<GLDrawerBase> startDrawer(Kind kind, int aspectMode = 0, int areaWidth = 1280, int areaHeight = 720)
{
    std::string error;
    if (!GLTestWindow::open(error))
    {
        // Records the failure without leaving, since ASSERT is not possible in a function with a
        // return value.
        ADD_FAILURE() << "no OpenGL window: " << error;
        return nullptr;
    }
    // Has to run before init, which sets up the new drawer's own state in the same context.
    resetGLState();
    std::shared_ptr<GLDrawerBase> drawer = makeDrawer(kind);
    AppSettings settings;
    settings.aspectMode = aspectMode;
    settings.drawingAreaWidth = areaWidth;
    settings.drawingAreaHeight = areaHeight;
    drawer->init(GLTestWindow::width, GLTestWindow::height, settings);
    return drawer;
}

// The trailing parentheses zero the array, so pixels that are never set stay transparent black.
// The callers pass the array to a drawer's load method and do not delete it themselves.
unsigned char* newPixels(int w, int h)
{
    return new unsigned char[static_cast<size_t>(w) * static_cast<size_t>(h) * 4]();
}

// The bytes are stored as given, so a translucent colour must already be premultiplied. Nothing
// checks x and y against the picture's size.
void setPixel(unsigned char* pixels, int w, int x, int y, unsigned char r, unsigned char g, unsigned char b,
              unsigned char a)
{
    unsigned char* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

// 100 by 50, opaque quadrants: red, green over blue, yellow.
void loadChecker(Drawer& drawer, const std::wstring& name = L"Checker")
{
    // Neither side is a power of two, so drawing this image also exercises the padded texture of
    // 128 by 64.
    const int w = 100;
    const int h = 50;
    unsigned char* pixels = newPixels(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            if (!right && !bottom)
                setPixel(pixels, w, x, y, 255, 0, 0, 255);
            else if (right && !bottom)
                setPixel(pixels, w, x, y, 0, 255, 0, 255);
            else if (!right)
                setPixel(pixels, w, x, y, 0, 0, 255, 255);
            else
                setPixel(pixels, w, x, y, 255, 255, 0, 255);
        }
    drawer.loadSingleImage(pixels, w, h, name);
}

// A 64 by 64 atlas: "Disc" (a soft white disc, premultiplied) and "Square" (orange, framed).
AtlasEntry atlasEntries[2];
// Gets the array's address while the entries are still empty; loadBlobs fills them before it hands
// the atlas to a drawer.
TextureAtlas blobsAtlas(nullptr, 0, 2, atlasEntries);

void loadBlobs(Drawer& drawer)
{
    // Positions and sizes are fractions of the atlas: 0.5 of 64 pixels makes both images 32 by 32,
    // side by side in the upper half. The lower half stays transparent.
    atlasEntries[0] = AtlasEntry{L"Disc", L"Blobs", 0.0f, 0.0f, 0.5f, 0.5f};
    atlasEntries[1] = AtlasEntry{L"Square", L"Blobs", 0.5f, 0.0f, 0.5f, 0.5f};
    const int size = 64;
    unsigned char* pixels = newPixels(size, size);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            // Distances are measured from the pixel's middle to the disc's centre at (16, 16),
            // which keeps the disc symmetrical.
            const float dx = static_cast<float>(x) + 0.5f - 16.0f;
            const float dy = static_cast<float>(y) + 0.5f - 16.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Fully opaque up to a distance of 14, fading to nothing at 15. A distance of 14.25
            // gives 0.75.
            const float a = std::clamp(15.0f - d, 0.0f, 1.0f);
            const unsigned char v = static_cast<unsigned char>(a * 255.0f);
            // White times alpha is alpha in every channel, so four equal bytes are the
            // premultiplied form.
            setPixel(pixels, size, x, y, v, v, v, v);
            // The frame is three pixels wide on each side: 0 to 2 and 29 to 31.
            const bool frame = x < 3 || y < 3 || x > 28 || y > 28;
            if (frame)
                setPixel(pixels, size, 32 + x, y, 255, 255, 255, 255);
            else
                setPixel(pixels, size, 32 + x, y, 255, 128, 0, 255);
        }
    drawer.loadTextureAtlas(pixels, size, size, blobsAtlas);
}

// 16 by 16 grey checkerboard of 8-pixel squares.
void loadTile(Drawer& drawer)
{
    unsigned char* pixels = newPixels(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // The squares with an even sum are dark, so the block at the top left is 90 and its
            // neighbours are 200. Later tests probe that first block.
            const unsigned char v = ((x / 8) + (y / 8)) % 2 ? 200 : 90;
            setPixel(pixels, 16, x, y, v, v, v, 255);
        }
    drawer.loadSingleImage(pixels, 16, 16, L"Tile");
}

// As a tint it leaves an image's own colours unchanged.
const Colour white(1.0f, 1.0f, 1.0f);

// The scene's connected line lies in the panel below this row; the renderers draw it differently.
constexpr int panelTop = 590;

// Draws eight points in a zigzag, x 80 to 1130 in steps of 150, y 690 for even points and 620 for
// odd ones. The half width grows from 4 to 18, so at y 620 the widest one leaves 12 rows to
// panelTop. The four vectors run in parallel, one element for each point.
void drawConnectedPanel(Drawer& drawer)
{
    std::vector<Point> points;
    std::vector<float> halfWidths;
    std::vector<Colour> colours;
    std::vector<float> alphas;
    for (int i = 0; i < 8; ++i)
    {
        points.emplace_back(80.0f + 150.0f * static_cast<float>(i), i % 2 ? 620.0f : 690.0f);
        halfWidths.push_back(4.0f + 2.0f * static_cast<float>(i));
        // Runs from red to blue and stays within 0 to 1: the last point has 1 - 0.84 = 0.16 red
        // and 0.84 blue.
        colours.emplace_back(1.0f - 0.12f * static_cast<float>(i), 0.3f, 0.12f * static_cast<float>(i));
        alphas.push_back(1.0f);
    }
    drawer.drawConnectedLine(L"", points, halfWidths, colours, alphas);
}

// Draws one frame that uses most of the drawing methods, with each item in a place of its own so
// that a difference can be traced to one call. It expects Checker, the blobs, Tile and BigFont to
// be loaded. The caller reads the frame and ends it.
void drawScene(Drawer& drawer, TextLayout& cachedLayout)
{
    drawer.beginFrame();
    // Covers the whole area, so every later probe or comparison sees either this colour or
    // something drawn on it.
    drawer.fillRect(Point(0, 0), Point(1280, 720), Colour(0.1f, 0.1f, 0.3f), 1.0f);
    drawer.fillGradientRect(Point(20, 20), Point(300, 150), Colour(1, 0, 0), Colour(1, 1, 0), 1.0f, 0.5f);
    drawer.drawImage(L"Checker", Point(340, 20), Point(2, 2), white, 1.0f);
    drawer.drawImage(L"Checker", Point(560, 20), Point(1, 1), white, 0.5f);
    drawer.drawImage(L"Disc", Point(680, 20), Point(1, 1), Colour(0.2f, 1.0f, 0.2f), 1.0f);
    drawer.drawImage(L"Square", Point(720, 20), Point(2, 2), white, 1.0f);
    // Turned by half a radian about (50, 25), the middle of the 100 by 50 image.
    drawer.drawRotatedImage(L"Checker", Point(820, 60), 0.5f, Point(50, 25), Point(1, 1), white, 1.0f);
    // Takes the right half of the image, from 0.5 with a size of 0.5 by 1. That is 50 by 50
    // pixels, doubled to 100 by 100.
    drawer.drawSubImage(L"Checker", Point(980, 20), Point(0.5f, 0.0f), Point(0.5f, 1.0f), Point(2, 2), white, 1.0f);
    // The repeat counts are the size divided by the tile's 16 pixels, 18.75 by 9.375, so the tile
    // appears at its own size and is cut at the far edges.
    drawer.drawTiledImage(L"Tile", Point(20, 200), Point(300, 150), Point(0, 0), Point(300.0f / 16.0f, 150.0f / 16.0f),
                          white, 1.0f);
    drawer.drawLine(L"", Point(360, 200), Point(600, 350), white, 1.0f);
    drawer.drawLine(L"", Point(360, 370), Point(600, 370), Colour(1.0f, 0.6f, 0.0f), 1.0f);
    drawer.drawLine(L"", Point(620, 200), Point(620, 370), Colour(0.3f, 1.0f, 1.0f), 0.8f);
    drawer.drawText(L"Blimmer 0123 Text", L"BigFont", Point(20, 450), 600.0f, 0, 1.0f, white, 1.0f);
    drawer.drawText(L"Scaled", L"BigFont", Point(420, 450), 600.0f, 0, 1.5f, Colour(0.5f, 1.0f, 0.5f), 1.0f);
    // The layout is empty at this point, so this call fills it. Justification 1 centres the text
    // within 600 units.
    drawer.drawCachedText(L"Cached and centred", L"BigFont", cachedLayout, Point(20, 530), 600.0f, 1, 1.0f,
                          Colour(1.0f, 1.0f, 0.0f), 1.0f);

    // From here to resetViewport, coordinates count from the corner of a 200 by 150 window onto
    // the area, and drawing is cut at its edges.
    drawer.setViewport(Point(700, 400), Point(200, 150));
    drawer.fillRect(Point(0, 0), Point(200, 150), Colour(0.5f, 0.5f, 0.5f), 1.0f);
    // Reaches from x 150 to 250 in the viewport, so its right half lies beyond the edge at 200 and
    // must not appear.
    drawer.drawImage(L"Checker", Point(150, 100), Point(1, 1), white, 1.0f);
    drawer.resetViewport();

    // What follows goes into the frame buffer's texture until unbindFrameBuffer, which has to come
    // before that texture is drawn as an image.
    drawer.bindFrameBuffer();
    drawer.fillRect(Point(0, 0), Point(1280, 720), Colour(0.0f, 0.5f, 0.5f), 1.0f);
    drawer.drawImage(L"Checker", Point(0, 0), Point(4, 4), white, 1.0f);
    drawer.unbindFrameBuffer();
    // A quarter of 1280 by 720 is 320 by 180, which ends at row 580, above the connected-line
    // panel.
    drawer.drawImage(drawer.getFrameBufferImageName(), Point(960, 400), Point(0.25f, 0.25f), white, 1.0f);

    drawConnectedPanel(drawer);
}

// Makes its own drawer, loads the scene's images and font, and returns the frame as top-down RGB.
// An empty vector means that no drawer could be made.
std::vector<unsigned char> renderScene(Kind kind)
{
    std::shared_ptr<GLDrawerBase> drawer = startDrawer(kind);
    if (!drawer)
        return {};
    loadChecker(*drawer);
    loadBlobs(*drawer);
    loadTile(*drawer);
    drawer->loadFont(L"LeagueGothic-Regular", 32.0f, L"BigFont");
    TextLayout cached;
    drawScene(*drawer, cached);
    // Read before the swap, because the back buffer's content is undefined after it.
    std::vector<unsigned char> frame = GLTestWindow::grabTopDown(*drawer);
    drawer->endFrame();
    GLTestWindow::swap();
    return frame;
}

bool regenerating()
{
    const char* value = std::getenv("OSTREL_REGENERATE_GOLDEN");
    // The null check comes first, since an unset variable gives a null pointer. Any value other
    // than 1 counts as off.
    return value && std::string(value) == "1";
}

std::string expectedPath(const std::string& name)
{
    // The folder is a macro given at compile time, so the tests find their pictures from whatever
    // directory they are started in, if the path is absolute.
    return std::string(DRAWING_EXPECTED_DIR) + "/" + name;
}

// Keeps the rows from top up to but not including bottom. It works on whole rows of w packed RGB
// pixels, so the result is again such a picture, bottom - top rows high.
std::vector<unsigned char> crop(const std::vector<unsigned char>& rgb, int w, int top, int bottom)
{
    return std::vector<unsigned char>(rgb.begin() + static_cast<ptrdiff_t>(top) * w * 3,
                                      rgb.begin() + static_cast<ptrdiff_t>(bottom) * w * 3);
}

// Pictures match when few pixels differ clearly and the mean difference stays small: the two
// pipelines rasterise quads and strips and interpolate colours a little differently.
struct Difference
{
    // Mean over all channel values, from 0 to 255. It catches a slight shift of colour over the
    // whole picture.
    double meanAbs = 0.0;
    // Share of pixels, 0 to 1, with at least one channel off by more than 48. It catches a small
    // item that is missing or misplaced, which the mean would hide.
    double clearlyDifferentShare = 0.0;
};

Difference compare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    Difference d;
    // Pictures of different sizes, or none at all, get the worst values, so a failed rendering
    // cannot pass as a match. This also keeps the divisions below from dividing by zero.
    if (a.size() != b.size() || a.empty())
    {
        d.meanAbs = 255.0;
        d.clearlyDifferentShare = 1.0;
        return d;
    }
    double sum = 0.0;
    size_t clear = 0;
    for (size_t i = 0; i < a.size(); i += 3)
    {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
        {
            const int diff = std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c]));
            sum += diff;
            // The largest channel difference decides: a pixel that is off by 60 in red alone
            // counts as clearly different, though it adds only 60 to the sum for its three
            // channels.
            worst = std::max(worst, diff);
        }
        if (worst > 48)
            ++clear;
    }
    d.meanAbs = sum / static_cast<double>(a.size());
    d.clearlyDifferentShare = static_cast<double>(clear) / static_cast<double>(a.size() / 3);
    return d;
}

void expectMatches(const std::vector<unsigned char>& picture, const std::vector<unsigned char>& expected,
                   const std::string& what)
{
    const Difference d = compare(picture, expected);
    // For the scene above the panel, 1280 by 590, a share of 0.004 allows 3020 clearly different
    // pixels, about the area of a 55 by 55 square. Both limits must hold.
    EXPECT_LT(d.meanAbs, 1.5) << what;
    EXPECT_LT(d.clearlyDifferentShare, 0.004) << what;
}

// Compares with a stored picture, or in regenerating mode writes it and compares nothing.
// regenerateFromThis names the one renderer whose picture is stored when two share a file. Its
// ASSERTs leave only this helper, not the calling test.
void expectMatchesGolden(const std::vector<unsigned char>& picture, int w, int h, const std::string& file,
                         bool regenerateFromThis)
{
    const std::string path = expectedPath(file);
    if (regenerating())
    {
        if (regenerateFromThis)
        {
            ASSERT_TRUE(GLTestWindow::savePNG(path, picture, w, h)) << path;
        }
        return;
    }
    std::vector<unsigned char> expected;
    int ew = 0;
    int eh = 0;
    ASSERT_TRUE(GLTestWindow::loadPNG(path, expected, ew, eh)) << "missing golden picture " << path;
    // Checked before the pixels, so a picture of the wrong size is reported with its size and not
    // just as different.
    ASSERT_EQ(ew, w);
    ASSERT_EQ(eh, h);
    expectMatches(picture, expected, file);
}

std::vector<unsigned char> pixelAt(const std::vector<unsigned char>& rgb, int x, int y)
{
    // Uses the window's width as the row length, so this works on full frames and not on pictures
    // of another width.
    const size_t i = (static_cast<size_t>(y) * GLTestWindow::width + static_cast<size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool isBlack(const std::vector<unsigned char>& rgb, int x, int y)
{
    // Asks for exactly (0, 0, 0), which a cleared frame has where nothing was drawn.
    return pixelAt(rgb, x, y) == std::vector<unsigned char>{0, 0, 0};
}

// The scene's background, (0.1, 0.1, 0.3).
bool isBackground(const std::vector<unsigned char>& rgb, int x, int y)
{
    const std::vector<unsigned char> p = pixelAt(rgb, x, y);
    // 0.1 * 255 is 25.5 and 0.3 * 255 is 76.5, so either neighbour is a fair result of rounding.
    return std::abs(p[0] - 26) <= 2 && std::abs(p[1] - 26) <= 2 && std::abs(p[2] - 77) <= 2;
}

bool allBlack(const std::vector<unsigned char>& rgb)
{
    return std::all_of(rgb.begin(), rgb.end(), [](unsigned char v) { return v == 0; });
}

// Gives each test a drawer with a 1280 by 720 area, in which drawing units and pixel positions
// agree. Tests that need another setup put a new drawer in its place.
class RendererTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        drawer = startDrawer(GetParam());
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use the
        // drawer without a check.
        ASSERT_NE(drawer, nullptr);
    }

    void TearDown() override
    {
        // TearDown runs even after a failed SetUp, and one test gives its drawer up, so the
        // pointer may be null here.
        if (drawer)
            drawer->endFrame();
    }

    std::vector<unsigned char> grab() { return GLTestWindow::grabTopDown(*drawer); }

    std::shared_ptr<GLDrawerBase> drawer;
};

TEST_P(RendererTest, SceneMatchesGoldenPictures)
{
    // renderScene starts a drawer of its own, so the fixture's drawer is released first. TearDown
    // then finds null.
    drawer.reset();
    const std::vector<unsigned char> frame = renderScene(GetParam());
    ASSERT_FALSE(frame.empty());
    const int w = GLTestWindow::width;
    // Both renderers are compared with one scene.png, which the shader renderer writes. The panel
    // below has a file for each renderer, since their connected lines differ by design.
    expectMatchesGolden(crop(frame, w, 0, panelTop), w, panelTop, "scene.png", GetParam() == Kind::Shader);
    expectMatchesGolden(crop(frame, w, panelTop, GLTestWindow::height), w, GLTestWindow::height - panelTop,
                        "connected_line_" + kindName(GetParam()) + ".png", true);
}

// Compares the two renderers directly, so it holds without any golden file and also while these
// are being written anew.
TEST(RendererComparisonTest, BothRenderersDrawTheSameSceneButNotTheSameConnectedLine)
{
    const std::vector<unsigned char> immediate = renderScene(Kind::Immediate);
    const std::vector<unsigned char> shader = renderScene(Kind::Shader);
    ASSERT_FALSE(immediate.empty());
    ASSERT_FALSE(shader.empty());
    const int w = GLTestWindow::width;
    expectMatches(crop(immediate, w, 0, panelTop), crop(shader, w, 0, panelTop), "immediate against shader");

    // The immediate renderer covers the segments from point 1 to point count - 2; the shader
    // renderer the points 0 to count - 3. Near point 0 (x 80) only the shader renderer draws, near
    // the last point (x 1130) neither, between them both.
    EXPECT_TRUE(isBackground(immediate, 155, 655));
    // The probes lie halfway between two neighbouring points, where the zigzag crosses y 655. x
    // 155 is between points 0 and 1, at x 80 and 230.
    EXPECT_FALSE(isBackground(shader, 155, 655));
    // Between points 6 and 7, at x 980 and 1130, where neither renderer draws.
    EXPECT_TRUE(isBackground(immediate, 1055, 655));
    EXPECT_TRUE(isBackground(shader, 1055, 655));
    // Between points 2 and 3, inside the range of both renderers.
    EXPECT_FALSE(isBackground(immediate, 455, 655));
    EXPECT_FALSE(isBackground(shader, 455, 655));
    // Between points 5 and 6. The immediate renderer goes up to point 6, the shader renderer stops
    // at point 5.
    EXPECT_FALSE(isBackground(immediate, 905, 655));
    EXPECT_TRUE(isBackground(shader, 905, 655));
}

TEST_P(RendererTest, ProbesMatchTheGeometry)
{
    loadChecker(*drawer);
    drawer->beginFrame();
    // Premultiplied: (1, 0.5, 0) at alpha 0.5 sends (0.5, 0.25, 0, 0.5), blended over black.
    drawer->fillRect(Point(200, 200), Point(50, 50), Colour(1.0f, 0.5f, 0.0f), 0.5f);
    drawer->drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
    drawer->drawLine(L"", Point(10, 300), Point(10, 400), white, 1.0f);
    drawer->drawImage(L"Checker", Point(400, 10), Point(2, 2), white, 1.0f);
    std::vector<unsigned char> f = grab();

    const std::vector<unsigned char> rect = pixelAt(f, 225, 225);
    // 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75. Under the factors a new drawer starts with, the
    // premultiplied colour is not weighted by alpha a second time.
    EXPECT_NEAR(rect[0], 128, 1);
    EXPECT_NEAR(rect[1], 64, 1);
    EXPECT_EQ(rect[2], 0);

    // 100 by 50 units at (10, 10), red top left, yellow bottom right.
    EXPECT_EQ(pixelAt(f, 12, 12), (std::vector<unsigned char>{255, 0, 0}));
    // The image covers x 10 to 109 and y 10 to 59. This probe lies close to the far corner and the
    // next two just outside the right and lower edges, which pins the size to within a few pixels.
    EXPECT_EQ(pixelAt(f, 107, 57), (std::vector<unsigned char>{255, 255, 0}));
    EXPECT_TRUE(isBlack(f, 111, 30));
    EXPECT_TRUE(isBlack(f, 50, 61));
    // Scale 2: twice the size.
    EXPECT_EQ(pixelAt(f, 597, 107), (std::vector<unsigned char>{255, 255, 0}));
    // 400 + 2 * 100 = 600 is the right edge, so x 601 is outside.
    EXPECT_TRUE(isBlack(f, 601, 50));

    // The built-in line image: a band from x 6 to 14, brightest in the middle.
    EXPECT_GT(pixelAt(f, 10, 350)[0], 200);
    // The first two probes lie one pixel beside the band. The next two lie four rows before the
    // start at y 300 and after the end at y 400, so the line gets no caps of that length.
    EXPECT_TRUE(isBlack(f, 5, 350));
    EXPECT_TRUE(isBlack(f, 15, 350));
    EXPECT_TRUE(isBlack(f, 10, 296));
    EXPECT_TRUE(isBlack(f, 10, 404));
}

TEST_P(RendererTest, FrameBufferIsDrawnBackUpright)
{
    loadChecker(*drawer);
    drawer->beginFrame();
    drawer->bindFrameBuffer();
    // Gives the frame buffer a known opaque content, so nothing from earlier use shows through
    // when it is drawn back.
    drawer->fillRect(Point(0, 0), Point(1280, 720), Colour(0, 0, 0), 1.0f);
    drawer->drawImage(L"Checker", Point(0, 0), Point(1, 1), white, 1.0f);
    drawer->unbindFrameBuffer();
    drawer->drawImage(drawer->getFrameBufferImageName(), Point(100, 100), Point(1, 1), white, 1.0f);
    const std::vector<unsigned char> f = grab();
    // The checker was drawn at the top left of the frame buffer. If the picture came back upside
    // down, it would be at the bottom left and this probe would be black.
    EXPECT_EQ(pixelAt(f, 105, 105), (std::vector<unsigned char>{255, 0, 0}));
    EXPECT_EQ(pixelAt(f, 195, 145), (std::vector<unsigned char>{255, 255, 0}));
    // Row 155 is 55 rows into the picture, below the 50 rows of the checker, so it shows the black
    // fill.
    EXPECT_TRUE(isBlack(f, 105, 155));
}

TEST_P(RendererTest, CustomViewportClipsAndRemapsCoordinates)
{
    drawer->beginFrame();
    drawer->setViewport(Point(100, 100), Point(200, 100));
    // Far larger than the viewport on every side, so any pixel outside x 100 to 300 and y 100 to
    // 200 would mean that clipping failed.
    drawer->fillRect(Point(-50, -50), Point(1000, 1000), Colour(0, 1, 0), 1.0f);
    drawer->fillRect(Point(0, 0), Point(20, 10), Colour(1, 0, 0), 1.0f);
    drawer->resetViewport();
    const std::vector<unsigned char> f = grab();
    // The red rectangle starts at (0, 0) of the viewport, which is (100, 100) in the window, and
    // keeps its size of 20 by 10.
    EXPECT_EQ(pixelAt(f, 105, 105), (std::vector<unsigned char>{255, 0, 0}));
    EXPECT_EQ(pixelAt(f, 295, 195), (std::vector<unsigned char>{0, 255, 0}));
    // These three probes lie just beyond the left, lower and right edges.
    EXPECT_TRUE(isBlack(f, 99, 150));
    EXPECT_TRUE(isBlack(f, 150, 201));
    EXPECT_TRUE(isBlack(f, 301, 150));
}

TEST_P(RendererTest, KeepRatioPutsBarsBesideASquareArea)
{
    // Created before the drawer starts, as the messages checked below are written during its
    // start.
    TestLog log;
    drawer = startDrawer(GetParam(), 0, 640, 640);
    ASSERT_NE(drawer, nullptr);
    EXPECT_TRUE(log.contains("Window dimensions: 1280x720"));
    EXPECT_TRUE(log.contains("Drawing area dimensions: 640x640"));
    EXPECT_TRUE(log.contains("KeepRatio; setting viewport to: 280x0 : 720x720"));
    // getSize gives the area in drawing units and getWindowSize the window in pixels. With bars or
    // scaling the two differ.
    EXPECT_EQ(drawer->getSize()[0], 640.0f);
    EXPECT_EQ(drawer->getSize()[1], 640.0f);
    EXPECT_EQ(drawer->getWindowSize()[0], 1280.0f);
    drawer->beginFrame();
    drawer->fillRect(Point(0, 0), Point(640, 640), Colour(1, 1, 1), 1.0f);
    drawer->fillRect(Point(0, 0), Point(10, 10), Colour(1, 0, 0), 1.0f);
    const std::vector<unsigned char> f = grab();
    // Both fills stay inside the area, so the bars, x 0 to 279 and from 1000 on, must keep the
    // cleared black.
    EXPECT_TRUE(isBlack(f, 270, 360));
    EXPECT_TRUE(isBlack(f, 1010, 360));
    // One unit is 720 / 640 = 1.125 pixels, so the red square covers 11.25 pixels from x 280 on,
    // and (283, 3) lies inside it.
    EXPECT_EQ(pixelAt(f, 283, 3), (std::vector<unsigned char>{255, 0, 0}));
    EXPECT_EQ(pixelAt(f, 995, 715), (std::vector<unsigned char>{255, 255, 255}));
}

TEST_P(RendererTest, ExtendHeightGivesTheAreaTheWindowsShape)
{
    TestLog log;
    // Mode 1 keeps the width of 1280 and takes the height from the window's shape, 1280 * 720 /
    // 1280 = 720. The requested 1000 has no effect.
    drawer = startDrawer(GetParam(), 1, 1280, 1000);
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->getSize()[0], 1280.0f);
    EXPECT_EQ(drawer->getSize()[1], 720.0f);
    EXPECT_FALSE(log.contains("KeepRatio"));
    EXPECT_TRUE(log.contains("Frame buffer initialised."));
}

TEST_P(RendererTest, UnknownImageDrawsNothingAndStaysEmpty)
{
    drawer->beginFrame();
    // Drawing an unknown name registers an empty record under it, as the check after the draws
    // shows.
    drawer->drawImage(L"NeverLoaded", Point(10, 10), Point(5, 5), white, 1.0f);
    drawer->drawRotatedImage(L"NeverLoaded2", Point(10, 10), 1.0f, Point(0, 0), Point(1, 1), white, 1.0f);
    drawer->drawTiledImage(L"NeverLoaded3", Point(10, 10), Point(100, 100), Point(0, 0), Point(1, 1), white, 1.0f);
    EXPECT_TRUE(allBlack(grab()));

    ASSERT_NE(drawer->getImage(L"NeverLoaded"), nullptr);
    // The name is taken by the empty record, so this load must not replace it: texture and width
    // stay 0. An image therefore has to be loaded before it is first drawn.
    loadChecker(*drawer, L"NeverLoaded");
    const ImageRecord* record = drawer->getImage(L"NeverLoaded");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->texture, 0u);
    EXPECT_EQ(record->width, 0.0f);

    // drawLine with an unknown image falls back to the built-in one and registers nothing.
    drawer->drawLine(L"NoSuchLine", Point(50, 300), Point(50, 400), white, 1.0f);
    // Unlike drawImage, drawLine leaves the name free, so a line image of that name could still be
    // loaded later.
    EXPECT_EQ(drawer->getImage(L"NoSuchLine"), nullptr);
    EXPECT_FALSE(isBlack(grab(), 50, 350));
}

// The texture bound last is remembered: binding it again is skipped until endFrame forgets it.
// The test binds texture 0 behind the drawer's back to see whether the drawer binds.
TEST_P(RendererTest, ImagesOfOneTextureBindItOncePerFrame)
{
    loadBlobs(*drawer);
    // Disc and Square are parts of one texture, so going from one to the other needs no new
    // binding.
    const GLint atlasTexture = static_cast<GLint>(drawer->getImage(L"Disc")->texture);
    GLint bound = -1;
    // A renderer may hold images back to draw them together; a change of blend mode sends them.
    auto drawAndSend = [&](const wchar_t* name, float x) {
        drawer->drawImage(name, Point(x, 10), Point(1, 1), white, 1.0f);
        // Reading the binding straight after drawImage could show the state before the held-back
        // quads were sent.
        drawer->setBlendMode(Drawer::BlendNormal);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    };
    drawer->beginFrame();
    drawAndSend(L"Disc", 10);
    EXPECT_EQ(bound, atlasTexture);

    glBindTexture(GL_TEXTURE_2D, 0);
    drawAndSend(L"Square", 50);
    // Still 0: the drawer believes the atlas is bound and skips the call. Had it bound the texture
    // again, the atlas would show here.
    EXPECT_EQ(bound, 0);

    // Ends the drawer's memory of the binding, so the next draw has to bind the atlas itself and
    // undo the test's texture 0.
    drawer->endFrame();
    drawer->beginFrame();
    drawAndSend(L"Square", 50);
    EXPECT_EQ(bound, atlasTexture);
}

// Consecutive draws on one texture may reach GL as one run of vertices; each quad must still carry
// its own colour and alpha at every corner, and a fill or line between them theirs.
TEST_P(RendererTest, EachDrawOfARunKeepsItsOwnColour)
{
    // A plain white image takes on exactly the colour of its tint, so the expected values follow
    // from colour and alpha alone. 16 is a power of two, so no padding is involved.
    const int size = 16;
    unsigned char* pixels = newPixels(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            setPixel(pixels, size, x, y, 255, 255, 255, 255);
    drawer->loadSingleImage(pixels, size, size, L"White");

    struct Case
    {
        const char* what;
        float x;  // the quad spans x to x + 64, y 100 to 164
        Colour colour;
        float alpha;
        std::vector<unsigned char> expected;  // premultiplied, over the black frame
    };
    // Neighbouring cases differ in colour, alpha or both, so a quad that took over the values of
    // the one before it would fail. The expected values are colour * alpha * 255: 0.5 gives 128
    // and 0.25 gives 64.
    const std::vector<Case> cases = {
        {"image", 10, Colour(1, 0, 0), 1.0f, {255, 0, 0}},
        {"half-transparent image", 110, Colour(0, 0, 1), 0.5f, {0, 0, 128}},
        {"sub-image", 210, Colour(0, 1, 0), 1.0f, {0, 255, 0}},
        {"fill", 310, Colour(1, 1, 0), 1.0f, {255, 255, 0}},
        {"tiled image", 410, Colour(0, 1, 1), 0.5f, {0, 128, 128}},
        {"rotated image", 510, Colour(1, 0, 1), 1.0f, {255, 0, 255}},
        {"image after the rotated one", 610, Colour(1, 1, 1), 0.25f, {64, 64, 64}},
    };
    drawer->beginFrame();
    for (const Case& c : cases)
    {
        // All the branches give a square of 64 units at this point. drawImage scales 16 by 4, the
        // sub-image takes 8 of the 16 pixels times 8, and the rotated image has angle 0, so its
        // pivot does not move it.
        const Point at(c.x, 100);
        const std::string what = c.what;
        if (what == "sub-image")
            drawer->drawSubImage(L"White", at, Point(0.25f, 0.25f), Point(0.5f, 0.5f), Point(8, 8), c.colour, c.alpha);
        else if (what == "fill")
            drawer->fillRect(at, Point(64, 64), c.colour, c.alpha);
        else if (what == "tiled image")
            drawer->drawTiledImage(L"White", at, Point(64, 64), Point(0, 0), Point(1, 1), c.colour, c.alpha);
        else if (what == "rotated image")
            drawer->drawRotatedImage(L"White", at, 0.0f, Point(8, 8), Point(4, 4), c.colour, c.alpha);
        else
            drawer->drawImage(L"White", at, Point(4, 4), c.colour, c.alpha);
    }
    const std::vector<unsigned char> f = grab();
    // Probing starts after the last draw, so the quads may have reached GL as one run or as
    // several.
    for (const Case& c : cases)
    {
        const int left = static_cast<int>(c.x);
        // Inside each corner and in the middle; the white texture's edges are blended with the
        // clamped border texels only on the outermost pixel.
        for (const auto& [x, y] : {std::pair{left + 3, 103}, {left + 60, 103}, {left + 60, 160}, {left + 3, 160},
                                   {left + 32, 132}})
        {
            const std::vector<unsigned char> p = pixelAt(f, x, y);
            for (size_t channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(p[channel], c.expected[channel], 1) << c.what << " at " << x << ", " << y;
        }
    }
}

TEST_P(RendererTest, TiledImageRepeatsOnlyWhenItBindsTheTexture)
{
    loadTile(*drawer);
    loadChecker(*drawer);
    const GLuint tile = drawer->getImage(L"Tile")->texture;
    const GLuint checker = drawer->getImage(L"Checker")->texture;
    GLint wrap = 0;
    drawer->beginFrame();
    // Leaves the checker as the bound texture, so the tiled draw after it has nothing to bind and
    // does not change the wrap mode.
    drawer->drawImage(L"Checker", Point(0, 0), Point(1, 1), white, 1.0f);
    drawer->drawTiledImage(L"Checker", Point(0, 0), Point(200, 200), Point(0, 0), Point(2, 2), white, 1.0f);
    // glGetTexParameteriv reads from the texture that is bound, so the test binds the one it asks
    // about.
    glBindTexture(GL_TEXTURE_2D, checker);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

    // Tile is not the bound texture here, so the drawer binds it and sets it to repeat.
    drawer->drawTiledImage(L"Tile", Point(0, 0), Point(200, 200), Point(0, 0), Point(2, 2), white, 1.0f);
    glBindTexture(GL_TEXTURE_2D, tile);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
    EXPECT_EQ(wrap, GL_REPEAT);
}

TEST_P(RendererTest, LineWithEqualEndsDrawsNothing)
{
    drawer->beginFrame();
    // A segment of length 0 has no direction and nothing to stretch the line image over, so the
    // frame must stay black.
    drawer->drawLine(L"", Point(50, 50), Point(50, 50), white, 1.0f);
    EXPECT_TRUE(allBlack(grab()));
}

TEST_P(RendererTest, ReleasingOneAtlasImageReleasesTheWholeAtlas)
{
    loadBlobs(*drawer);
    ASSERT_NE(drawer->getImage(L"Disc"), nullptr);
    ASSERT_NE(drawer->getImage(L"Square"), nullptr);
    EXPECT_EQ(drawer->getImage(L"Disc")->texture, drawer->getImage(L"Square")->texture);
    EXPECT_FLOAT_EQ(drawer->getImage(L"Square")->texLeft, 0.5f);
    // The entry's 0.5 of a 64-pixel atlas.
    EXPECT_FLOAT_EQ(drawer->getImage(L"Square")->width, 32.0f);
    TestLog log;
    // The images of an atlas share one texture, so freeing it for one name would leave the others
    // pointing at a deleted texture. All of its names go together.
    drawer->releaseImage(L"Disc");
    EXPECT_EQ(drawer->getImage(L"Disc"), nullptr);
    EXPECT_EQ(drawer->getImage(L"Square"), nullptr);
    // The built-in line image has a texture of its own and must outlast the release.
    EXPECT_NE(drawer->getImage(L"-default-line-"), nullptr);
    EXPECT_TRUE(log.contains("Image Disc released."));
    // A name that is gone is logged and otherwise ignored.
    drawer->releaseImage(L"Disc");
    EXPECT_TRUE(log.contains("Could not find image Disc to release."));
}

TEST_P(RendererTest, NonPowerOfTwoImageIsPaddedAndKeepsItsSize)
{
    TestLog log;
    loadChecker(*drawer);
    const ImageRecord* record = drawer->getImage(L"Checker");
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->width, 100.0f);
    EXPECT_FLOAT_EQ(record->height, 50.0f);
    // 100 / 128 and 50 / 64. The record keeps the image's own size for drawing and these fractions
    // to leave the padding out.
    EXPECT_FLOAT_EQ(record->texWidth, 0.78125f);
    EXPECT_FLOAT_EQ(record->texHeight, 0.78125f);
    EXPECT_TRUE(log.contains("Image is not power-of-two. Making it so."));
    EXPECT_TRUE(log.contains("Updated image dimensions: 100x50(image) : 128x64(texture)"));

    // A null pixel array registers nothing; a second load under the same name keeps the first.
    drawer->loadSingleImage(nullptr, 10, 10, L"Nothing");
    EXPECT_EQ(drawer->getImage(L"Nothing"), nullptr);
    EXPECT_TRUE(log.contains("No data passed in!"));
    // Copied before the second load, since record points to the drawer's entry and would show a
    // changed texture on both sides of the comparison.
    const unsigned int first = record->texture;
    loadChecker(*drawer);
    EXPECT_EQ(drawer->getImage(L"Checker")->texture, first);
}

TEST_P(RendererTest, MissingFontRegistersNothingAndDrawsNothing)
{
    TestLog log;
    drawer->loadFont(L"NoSuchFontAnywhere", 20.0f, L"Missing");
    // A font that cannot be loaded leaves no record, so text drawn with its name finds nothing and
    // the frame stays black.
    EXPECT_EQ(drawer->getFont(L"Missing"), nullptr);
    EXPECT_TRUE(log.contains("Loading font face NoSuchFontAnywhere to Missing"));
    EXPECT_TRUE(log.contains("doesn't exist."));
    drawer->beginFrame();
    drawer->drawText(L"Hello", L"Missing", Point(100, 100), 500.0f, 0, 1.0f, white, 1.0f);
    EXPECT_TRUE(allBlack(grab()));

    // A file that exists but is no font: the atlas stays empty and the record goes.
    drawer->releaseFont(L"Missing");
    EXPECT_TRUE(log.contains("Could not find font Missing to release."));
}

TEST_P(RendererTest, FontLoadsNamedGlyphsAndAddsMissingOnesOnce)
{
    drawer->loadFont(L"LeagueGothic-Regular", 24.0f, L"MedFont");
    const FontRecord* font = drawer->getFont(L"MedFont");
    ASSERT_NE(font, nullptr);
    // One glyph for each of the 97 characters in FreetypeFontAtlas's set.
    EXPECT_EQ(font->glyphMap.size(), 97u);
    // Every glyph is also an image, named by the font's name followed by the character.
    ASSERT_NE(drawer->getImage(L"MedFontA"), nullptr);
    EXPECT_EQ(drawer->getImage(L"MedFontA")->texture, font->texture);
    EXPECT_EQ(font->textures.size(), 1u);

    TestLog log;
    drawer->beginFrame();
    drawer->drawText(L"caf\u00e9 \u00e9", L"MedFont", Point(100, 100), 500.0f, 0, 1.0f, white, 1.0f);
    // The text holds é twice and the map grows by one: the first adds the glyph and the second
    // finds it. The later draw of the same character leaves the count alone.
    EXPECT_EQ(font->glyphMap.size(), 98u);
    ASSERT_NE(drawer->getImage(L"MedFont\u00e9"), nullptr);
    // The added glyph went into free space of the first atlas, so no second texture was needed.
    EXPECT_EQ(drawer->getImage(L"MedFont\u00e9")->texture, font->texture);
    drawer->drawText(L"\u00e9", L"MedFont", Point(100, 200), 500.0f, 0, 1.0f, white, 1.0f);
    EXPECT_EQ(font->glyphMap.size(), 98u);
    EXPECT_TRUE(log.contains("Glyph inserted into existing atlas."));
    const std::vector<unsigned char> f = grab();
    EXPECT_FALSE(allBlack(f));

    // The font pointer from getFont must not be used after this, as the record it points to is
    // released. The glyph images go with it.
    drawer->releaseFont(L"MedFont");
    EXPECT_EQ(drawer->getFont(L"MedFont"), nullptr);
    EXPECT_EQ(drawer->getImage(L"MedFontA"), nullptr);

    // Enough new glyphs fill the atlas; the rest go into a second texture.
    drawer->loadFont(L"LeagueGothic-Regular", 10.0f, L"SmallFont");
    const FontRecord* small = drawer->getFont(L"SmallFont");
    ASSERT_NE(small, nullptr);
    std::wstring many;
    // 1792 characters, far more than the 97 the atlas was made for.
    for (wchar_t c = 0x100; c < 0x800; ++c)
        many += c;
    drawer->drawText(many, L"SmallFont", Point(0, 300), 100000.0f, 0, 1.0f, white, 1.0f);
    EXPECT_GE(small->textures.size(), 2u);
    EXPECT_TRUE(log.contains("Need new atlas to accommodate missing glyph."));
    const ImageRecord* last = drawer->getImage(std::wstring(L"SmallFont") + static_cast<wchar_t>(0x7FF));
    ASSERT_NE(last, nullptr);
    // Glyphs are added in the order of the text, so the last character must lie in the newest
    // texture.
    EXPECT_EQ(last->texture, small->textures.back());
}

TEST_P(RendererTest, ShaderThatDoesNotCompileIsStillRegistered)
{
    TestLog log;
    const bool loaded = drawer->loadShader(L"void main() { gl_Position = vec4(0.0); }", L"void main() { this is not glsl }",
                                           L"Broken");
    // The result is true although the fragment shader fails to compile, so a caller cannot take it
    // as proof of a working shader. The log tells.
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(log.contains("loadShader(); Could not compile Fragment shader Broken"));
    EXPECT_TRUE(log.contains("Fragment shader infolog for Broken"));
    EXPECT_TRUE(log.contains("Shader Broken loaded."));
    // The broken shader is registered under its name, so it has to be released like any other.
    drawer->releaseShader(L"Broken");
    EXPECT_TRUE(log.contains("Shader Broken released."));
}

TEST_P(RendererTest, CanSupportAnswersAndLogsOnlyKnownFeatures)
{
    TestLog log;
    EXPECT_TRUE(drawer->canSupport(Feature::Shaders));
    EXPECT_TRUE(drawer->canSupport(Feature::FrameBuffer));
    EXPECT_TRUE(drawer->canSupport(Feature::VertexArrayObjects));
    // A value outside the named features: the answer is false and nothing is logged.
    EXPECT_FALSE(drawer->canSupport(static_cast<Feature>(7)));
    const std::string text = log.since();
    EXPECT_NE(text.find("canSupport(Shaders): 1"), std::string::npos);
    EXPECT_NE(text.find("canSupport(VertexArrayObjects): 1"), std::string::npos);
    EXPECT_EQ(text.find("canSupport(7"), std::string::npos);
    size_t entries = 0;
    // Searches on from one character after the last hit. Four questions were asked and three
    // entries are expected, so the unknown one left no trace.
    for (size_t at = text.find("canSupport("); at != std::string::npos; at = text.find("canSupport(", at + 1))
        ++entries;
    EXPECT_EQ(entries, 3u);
}

// A caller's own blend mode that adds source and destination. The counter shows which object the
// drawer called, and how often.
class CountingBlendMode : public CustomBlendMode
{
public:
    void apply() override
    {
        ++applied;
        glBlendFunc(GL_ONE, GL_ONE);
    }
    int applied = 0;
};

TEST_P(RendererTest, BlendModesSetFactorsAndCustomModesApply)
{
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    // A new drawer starts with source factor ONE, which suits premultiplied colours. BlendNormal,
    // checked below, uses SRC_ALPHA, so translucent colours come out darker after
    // setBlendMode(BlendNormal) than before any call.
    EXPECT_EQ(source, GL_ONE);
    drawer->setBlendMode(Drawer::BlendAdditive);
    GLint destination = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(destination, GL_ONE);
    drawer->setBlendMode(Drawer::BlendNormal);
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);

    CountingBlendMode first;
    CountingBlendMode second;
    drawer->addCustomBlendMode(5, first);
    // The number is taken already, so the second object is ignored: the counts below are 1 and 0.
    drawer->addCustomBlendMode(5, second);
    drawer->setBlendMode(5);
    EXPECT_EQ(first.applied, 1);
    EXPECT_EQ(second.applied, 0);

    TestLog log;
    drawer->setBlendMode(42);
    EXPECT_TRUE(log.contains("Could not find custom blend mode: 42"));
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    // Still the factor from mode 5, so an unknown number leaves the blending as it was.
    EXPECT_EQ(destination, GL_ONE);
}

// An opaque fill replaces what is below it only under the normal factors; additive and custom
// modes still add it, and blending is on again afterwards (or stays off when the caller turned it off).
TEST_P(RendererTest, OpaqueFillBlendsAsTheCurrentModeSays)
{
    CountingBlendMode addBoth;
    drawer->addCustomBlendMode(7, addBoth);
    struct Case
    {
        int32_t mode;
        bool blendingOn;
        int expectedRed;
    };
    // The red that is left under the green fill: 0 when the fill replaces it, 0.5 * 255 = 128 when
    // it is added. The second normal row follows a custom mode and checks that replacing comes
    // back. In the last row blending is off, so additive factors have no effect.
    const Case cases[] = {{Drawer::BlendNormal, true, 0},
                          {Drawer::BlendAdditive, true, 128},
                          {7, true, 128},
                          {Drawer::BlendNormal, true, 0},
                          {Drawer::BlendAdditive, false, 0}};
    for (const Case& c : cases)
    {
        drawer->setBlendMode(c.mode);
        // Switched off after setBlendMode, so the drawer meets a state that it did not set itself.
        if (!c.blendingOn)
            glDisable(GL_BLEND);
        drawer->beginFrame();
        // The first fill lies on the cleared frame, so it gives the same red in every mode. The
        // second one shows the difference.
        drawer->fillRect(Point(0, 0), Point(100, 100), Colour(0.5f, 0.0f, 0.0f), 1.0f);
        drawer->fillRect(Point(0, 0), Point(100, 100), Colour(0.0f, 0.5f, 0.0f), 1.0f);
        const std::vector<unsigned char> p = pixelAt(grab(), 50, 50);
        EXPECT_NEAR(p[0], c.expectedRed, 1) << "mode " << c.mode;
        EXPECT_NEAR(p[1], 128, 1) << "mode " << c.mode;
        // Drawing an opaque fill may switch blending off for a moment, but the caller's setting
        // has to be back afterwards.
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blendingOn) << "mode " << c.mode;
        drawer->endFrame();
        // Undoes the last row's change, so later cases and tests start with blending on.
        glEnable(GL_BLEND);
    }
}

// Images, tiled images and fills a renderer holds back to draw together keep their order against
// other drawing and the transform they were drawn with.
TEST_P(RendererTest, HeldBackImagesKeepTheirOrderAndTransform)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture anything and work on the
        // drawer they are given.
        void (*draw)(Drawer&);
        int x, y;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {"a fill drawn after an image covers it",
         [](Drawer& d) {
             // The image covers x 10 to 110 and y 10 to 60, and the fill x 0 to 40, so the probe
             // at (20, 20) lies in both. If the held-back image were sent after the fill, it would
             // show red.
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 0, 1), 1.0f);
         },
         20, 20, {0, 0, 255}},
        {"an image drawn after a fill lies on it", [](Drawer& d) {
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 0, 1), 1.0f);
             // Same probe with the order turned round: the image's red quarter must cover the
             // blue.
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
         },
         20, 20, {255, 0, 0}},
        {"a translation after an image moves only later images", [](Drawer& d) {
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
             // If the first image were sent with the transform valid at sending time, it would
             // land at x 310 and leave the probe black.
             d.translate(Point(300, 0));
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
         },
         20, 20, {255, 0, 0}},
        {"the later image is moved", [](Drawer& d) {
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
             // The counterpart of the case above: the probe moves by the same 300 units, to x 320.
             d.translate(Point(300, 0));
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
         },
         320, 20, {255, 0, 0}},
        {"a translation, rotation and scale apply to images drawn after them", [](Drawer& d) {
             // The operation written last acts first, so the image is scaled, then turned, then
             // moved.
             d.translate(Point(400, 0));
             d.rotate(1.5707964f, Point(0, 0));
             d.scale(Point(2, 2));
             // The red quarter, (10, 10) to (60, 35), scaled to (20, 20) to (120, 70), turned a
             // quarter clockwise to x -70 to -20, y 20 to 120, moved to x 330 to 380.
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
         },
         350, 60, {255, 0, 0}},
        // The tile's dark block, 90 grey, covers (0, 0) to (80, 80) at ten times its size.
        {"a tiled image drawn after an image lies on it", [](Drawer& d) {
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
             // One repeat of the 16-pixel tile is spread over 160 units, which is the ten times
             // named above.
             d.drawTiledImage(L"Tile", Point(0, 0), Point(160, 160), Point(0, 0), Point(1, 1), white, 1.0f);
         },
         20, 20, {90, 90, 90}},
        {"an image drawn after a tiled image lies on it", [](Drawer& d) {
             d.drawTiledImage(L"Tile", Point(0, 0), Point(160, 160), Point(0, 0), Point(1, 1), white, 1.0f);
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
         },
         20, 20, {255, 0, 0}},
        // Premultiplied colours under (ONE, ONE_MINUS_SRC_ALPHA): blue, half red over it, then
        // half green over that; the other order would give (128, 64, 64).
        {"translucent fills in a row blend in their order", [](Drawer& d) {
             // Traced in 0 to 1: (0, 0, 1) becomes (0.5, 0, 0.5) under half red, then (0.25, 0.5,
             // 0.25) under half green, which is (64, 128, 64).
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 0, 1), 1.0f);
             d.fillRect(Point(0, 0), Point(40, 100), Colour(1, 0, 0), 0.5f);
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 1, 0), 0.5f);
         },
         20, 20, {64, 128, 64}},
        {"a translucent fill drawn after an image lies on it", [](Drawer& d) {
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
             // Half of the red stays and half green is added, 127.5 each.
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 1, 0), 0.5f);
         },
         20, 20, {128, 128, 0}},
        {"an image drawn after translucent fills lies on them", [](Drawer& d) {
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 1, 0), 0.5f);
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 0, 1), 0.5f);
             // The image is opaque, so neither of the fills below it may show through.
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
         },
         20, 20, {255, 0, 0}},
        {"a translation after a translucent fill moves only later fills", [](Drawer& d) {
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 1, 0), 0.5f);
             // The probe sees one half green, 128. If both fills landed in the same place, the
             // second would raise it to 0.75 * 255 = 191.
             d.translate(Point(300, 0));
             d.fillRect(Point(0, 0), Point(40, 100), Colour(0, 1, 0), 0.5f);
         },
         20, 20, {0, 128, 0}},
    };
    loadChecker(*drawer);
    loadTile(*drawer);
    for (const Case& c : cases)
    {
        // Every case has a frame of its own. The translations of one case must not reach the next,
        // whose positions are given without them.
        drawer->beginFrame();
        c.draw(*drawer);
        const std::vector<unsigned char> frame = grab();
        drawer->endFrame();
        const std::vector<unsigned char> p = pixelAt(frame, c.x, c.y);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c.expected[i], 1) << c.what;
    }
}

// beginFrame's clear may be left to a fill that covers the window, and only to one that does.
TEST_P(RendererTest, FrameIsClearedWhereTheFirstFillDoesNotReplaceIt)
{
    struct Case
    {
        const char* what;
        void (*draw)(Drawer&);
        int x, y;
        std::vector<unsigned char> expected;
    };
    // The probes lie where a clear that was wrongly skipped would leave the green of the last
    // frame. The first and last cases cover the window, so their result is the same whether or not
    // the clear was done.
    const Case cases[] = {
        {"an opaque fill over the window", [](Drawer& d) {
             d.fillRect(Point(0, 0), Point(1280, 720), Colour(0, 0, 1), 1.0f);
         },
         1000, 360, {0, 0, 255}},
        {"a fill over part of the window", [](Drawer& d) {
             // The fill ends at x 640 and the probe is at 1000, so only the clear can make it
             // black.
             d.fillRect(Point(0, 0), Point(640, 720), Colour(0, 0, 1), 1.0f);
         },
         1000, 360, {0, 0, 0}},
        {"a translated fill", [](Drawer& d) {
             // Has the window's size but starts at x 100, so its size alone must not decide. The
             // strip with the probe at x 50 is left to the clear.
             d.translate(Point(100, 0));
             d.fillRect(Point(0, 0), Point(1280, 720), Colour(0, 0, 1), 1.0f);
         },
         50, 360, {0, 0, 0}},
        {"a fill in a restricted viewport", [](Drawer& d) {
             // The viewport cuts the fill to 640 by 360, though its rectangle would cover the
             // window.
             d.setViewport(Point(0, 0), Point(640, 360));
             d.fillRect(Point(0, 0), Point(1280, 720), Colour(0, 0, 1), 1.0f);
             d.resetViewport();
         },
         1000, 600, {0, 0, 0}},
        {"a translucent fill over the window", [](Drawer& d) {
             // Premultiplied and then weighted by its alpha again under the normal blend mode.
             d.fillRect(Point(0, 0), Point(1280, 720), Colour(0, 0, 1), 0.5f);
         },
         1000, 360, {0, 0, 64}},
        {"an image drawn before an opaque fill", [](Drawer& d) {
             d.drawImage(L"Checker", Point(10, 10), Point(1, 1), white, 1.0f);
             // The image before it must not bring the old frame back, and the fill must still
             // cover everything.
             d.fillRect(Point(0, 0), Point(1280, 720), Colour(0, 0, 1), 1.0f);
         },
         1000, 360, {0, 0, 255}},
    };
    loadChecker(*drawer);
    for (const Case& c : cases)
    {
        // What the last frame left: green everywhere.
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        // Fills the back buffer directly, behind the drawer's back, so that any pixel the frame
        // fails to clear shows as green.
        glClear(GL_COLOR_BUFFER_BIT);
        // The clear colour is context state, so it is put back to black before the drawer clears.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        // Under the normal factors an opaque fill replaces what is below it, so it can stand in
        // for the clear. A new drawer starts with other factors.
        drawer->setBlendMode(Drawer::BlendNormal);
        drawer->beginFrame();
        c.draw(*drawer);
        const std::vector<unsigned char> frame = grab();
        drawer->endFrame();
        const std::vector<unsigned char> p = pixelAt(frame, c.x, c.y);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c.expected[i], 1) << c.what;
    }
}

// The depth half of beginFrame's clear may wait, but a draw that tests depth must find it done.
TEST_P(RendererTest, DepthTestedDrawSeesTheFrameClearedDepth)
{
    glEnable(GL_DEPTH_TEST);
    // With GL_LESS a fragment at the same depth as the stored one is rejected, so a second fill at
    // that depth needs a cleared buffer.
    glDepthFunc(GL_LESS);
    drawer->beginFrame();
    // Leaves its depth in the buffer for the next frame to meet.
    drawer->fillRect(Point(0, 0), Point(1280, 720), Colour(1, 0, 0), 1.0f);
    drawer->endFrame();
    // Without a cleared depth buffer this fill lies at the depth of the last one and fails GL_LESS.
    drawer->beginFrame();
    // Same depth as the red fill. Had the clear been put off beyond this draw, the frame would
    // still be red.
    drawer->fillRect(Point(0, 0), Point(1280, 720), Colour(0, 1, 0), 1.0f);
    const std::vector<unsigned char> frame = grab();
    drawer->endFrame();
    // All tests share one context and resetGLState does not touch the depth test, so it is
    // switched off here.
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(pixelAt(frame, 640, 360), (std::vector<unsigned char>{0, 255, 0}));
}

TEST_P(RendererTest, ConnectedLineNeedsEnoughPoints)
{
    // Draws the points in a new frame with one half width, colour and alpha for all, and returns
    // the picture. The three vectors are made as long as points, since drawConnectedLine takes one
    // element for each point.
    auto line = [this](std::vector<Point> points) {
        std::vector<float> halfWidths(points.size(), 10.0f);
        std::vector<Colour> colours(points.size(), white);
        std::vector<float> alphas(points.size(), 1.0f);
        drawer->beginFrame();
        drawer->drawConnectedLine(L"", points, halfWidths, colours, alphas);
        return grab();
    };
    // One, two and three points draw nothing in either renderer, so four is the smallest number
    // that gives a visible piece.
    EXPECT_TRUE(allBlack(line({Point(100, 100)})));
    EXPECT_TRUE(allBlack(line({Point(100, 100), Point(300, 100)})));
    EXPECT_TRUE(allBlack(line({Point(100, 100), Point(300, 100), Point(500, 100)})));

    // Three segments of 200 units. The probes at x 200, 400 and 600 lie in the middle of one each.
    const std::vector<unsigned char> four =
        line({Point(100, 100), Point(300, 100), Point(500, 100), Point(700, 100)});
    if (GetParam() == Kind::Immediate)
    {
        // One quad, between points 1 and 2.
        EXPECT_TRUE(isBlack(four, 200, 100));
        EXPECT_FALSE(isBlack(four, 400, 100));
        EXPECT_TRUE(isBlack(four, 600, 100));
    }
    else
    {
        // The strip of points 0 and 1.
        EXPECT_FALSE(isBlack(four, 200, 100));
        EXPECT_TRUE(isBlack(four, 400, 100));
        EXPECT_TRUE(isBlack(four, 600, 100));
    }
}

// Runs every RendererTest once for each renderer, and kindName gives the runs readable names.
INSTANTIATE_TEST_SUITE_P(BothRenderers, RendererTest, ::testing::Values(Kind::Immediate, Kind::Shader),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kindName(info.param); });

// The shader renderer only.

class ShaderRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::shared_ptr<GLDrawerBase> base = startDrawer(Kind::Shader);
        ASSERT_NE(base, nullptr);
        // The static cast is right because startDrawer makes a GLESDrawer for Kind::Shader. It
        // gives the tests the methods that the base lacks. The fixture has no TearDown, so a test
        // that needs endFrame calls it itself.
        drawer = std::static_pointer_cast<GLESDrawer>(base);
    }

    std::shared_ptr<GLESDrawer> drawer;
};

// A shader of the caller's sees an image's own vertices, placed by the model-view matrix.
TEST(ImmediateRendererTest, CustomShaderSeesTheImagesOwnVertices)
{
    std::shared_ptr<GLDrawerBase> drawer = startDrawer(Kind::Immediate);
    ASSERT_NE(drawer, nullptr);
    loadChecker(*drawer);
    // Colours a vertex by its own x: red below 50, green from there on. If the drawer had already
    // moved the vertices to x 200 and 300 before sending them, all four corners would be green.
    ASSERT_TRUE(drawer->loadShader(
        L"#version 110\nvoid main() { gl_Position = ftransform(); "
        L"gl_FrontColor = gl_Vertex.x < 50.0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); }\n",
        L"#version 110\nvoid main() { gl_FragColor = gl_Color; }\n", L"ByVertex"));
    drawer->useShader(L"ByVertex");
    drawer->beginFrame();
    drawer->drawImage(L"Checker", Point(200, 10), Point(1, 1), white, 1.0f);
    const std::vector<unsigned char> frame = GLTestWindow::grabTopDown(*drawer);
    drawer->endFrame();
    drawer->useShader(L"");
    // The left corners are at x 0 of the image, the right ones at x 100; the colours between
    // them are interpolated.
    const std::vector<unsigned char> left = pixelAt(frame, 210, 30);
    // The two probes are about a tenth of the width from the edges, so the main colour is near 0.9
    // * 255 = 229 and the other near 25. The limits of 200 and 55 leave room for rounding.
    const std::vector<unsigned char> right = pixelAt(frame, 290, 30);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[1], 55);
    EXPECT_LT(right[0], 55);
    EXPECT_GT(right[1], 200);
}

TEST(ImmediateRendererTest, EmptyShaderNameReturnsToFixedFunctionDrawing)
{
    std::shared_ptr<GLDrawerBase> base = startDrawer(Kind::Immediate);
    ASSERT_NE(base, nullptr);
    auto drawer = std::static_pointer_cast<GLImmediateDrawer>(base);
    // The shader renderer's own sources serve as a pair that is known to compile.
    ASSERT_TRUE(drawer->loadShader(GLESDrawer::defaultVertexShader, GLESDrawer::defaultFragmentShader, L"Custom"));
    ASSERT_NE(drawer->getShader(L"Custom"), nullptr);
    GLint program = 0;
    drawer->useShader(L"Custom");
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(static_cast<GLuint>(program), drawer->getShader(L"Custom")->program);
    drawer->useShader(L"");
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // Program 0 means fixed-function drawing. The shader renderer answers the same empty name with
    // its default shader, as the next test checks.
    EXPECT_EQ(program, 0);
}

TEST_F(ShaderRendererTest, EmptyShaderNameSelectsTheDefaultShader)
{
    EXPECT_EQ(drawer->getCurrentShaderName(), L"-default-shader-");
    drawer->useShader(L"");
    EXPECT_EQ(drawer->getCurrentShaderName(), L"-default-shader-");
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(drawer->getShader(L"-default-shader-"), nullptr);
    // The name alone would not show that GL uses the program, so the current program is read as
    // well.
    EXPECT_EQ(static_cast<GLuint>(program), drawer->getShader(L"-default-shader-")->program);
}

TEST_F(ShaderRendererTest, LineDataGrowsForLongLines)
{
    std::vector<Point> points;
    // Even points lie at y 400 and odd ones at y 300, 18 units apart. All 70 fit into the window,
    // as the last one is at 10 + 18 * 69 = 1252.
    for (int i = 0; i < 70; ++i)
        points.emplace_back(10.0f + 18.0f * static_cast<float>(i), i % 2 ? 300.0f : 400.0f);
    std::vector<float> halfWidths(points.size(), 3.0f);
    std::vector<Colour> colours(points.size(), white);
    std::vector<float> alphas(points.size(), 1.0f);
    EXPECT_EQ(drawer->getLineCapacity(), 64u);
    drawer->beginFrame();
    drawer->drawConnectedLine(L"", points, halfWidths, colours, alphas);
    // Grows to exactly the number of points, not to the next doubling.
    EXPECT_EQ(drawer->getLineCapacity(), 70u);
    const std::vector<unsigned char> f = GLTestWindow::grabTopDown(*drawer);
    // The strip reaches point 67 (2 * 70 - 4 vertices), not point 68.
    EXPECT_FALSE(isBlack(f, 10 + 18 * 60, 397));
    // Point 67 is odd, so it lies at y 300. Point 68 is even and lies at y 400, and its probe must
    // be black.
    EXPECT_FALSE(isBlack(f, 10 + 18 * 67, 303));
    EXPECT_TRUE(isBlack(f, 10 + 18 * 68, 397));
}

TEST_F(ShaderRendererTest, TextBatchExpiresAfter1800UndrawnFramesAndIsRebuilt)
{
    drawer->loadFont(L"LeagueGothic-Regular", 24.0f, L"MedFont");
    TextLayout layout;
    drawer->beginFrame();
    drawer->drawCachedText(L"Batch", L"MedFont", layout, Point(10, 50), 500.0f, 0, 1.0f, white, 1.0f);
    drawer->endFrame();
    ASSERT_NE(drawer->getTextBatch(layout), nullptr);
    ASSERT_EQ(layout.quads.size(), 5u);
    EXPECT_EQ(drawer->getTextBatch(layout)->runs.size(), 1u);
    // Five letters with two triangles each: 5 * 6 = 30 vertices. They share one texture, hence the
    // single run.
    EXPECT_EQ(drawer->getTextBatch(layout)->runs[0].vertexCount, 30);

    // One frame short of the lifetime: the batch must still be there after these frames and be
    // gone after the next one.
    for (int frame = 0; frame < GLESDrawer::batchLifetime - 1; ++frame)
    {
        drawer->beginFrame();
        drawer->endFrame();
    }
    EXPECT_NE(drawer->getTextBatch(layout), nullptr);
    drawer->beginFrame();
    drawer->endFrame();
    EXPECT_EQ(drawer->getTextBatch(layout), nullptr);

    // Drawn again: rebuilt from the stored quads, without a new layout.
    const uint64_t revision = layout.getRevision();
    drawer->beginFrame();
    // The layout already holds quads, so the text passed here is not used. Laying out Ignored
    // would give seven quads and a new revision, but both stay as they were.
    drawer->drawCachedText(L"Ignored", L"MedFont", layout, Point(10, 50), 500.0f, 0, 1.0f, white, 1.0f);
    EXPECT_EQ(layout.getRevision(), revision);
    EXPECT_EQ(layout.quads.size(), 5u);
    ASSERT_NE(drawer->getTextBatch(layout), nullptr);
    EXPECT_FALSE(allBlack(GLTestWindow::grabTopDown(*drawer)));
    drawer->endFrame();
}

TEST_F(ShaderRendererTest, NewLayoutAtAReusedAddressGetsItsOwnBatch)
{
    drawer->loadFont(L"LeagueGothic-Regular", 24.0f, L"MedFont");
    // Gives both layouts exactly the same address, which two separate allocations could not
    // promise.
    alignas(TextLayout) unsigned char storage[sizeof(TextLayout)];
    TextLayout* first = new (storage) TextLayout();
    drawer->beginFrame();
    drawer->drawCachedText(L"Long first text", L"MedFont", *first, Point(10, 50), 500.0f, 0, 1.0f, white, 1.0f);
    // Objects made by placement new are not deleted; the destructor is called by hand and the
    // storage is used again.
    first->~TextLayout();

    TextLayout* second = new (storage) TextLayout();
    drawer->beginFrame();
    drawer->drawCachedText(L"Hi", L"MedFont", *second, Point(10, 50), 500.0f, 0, 1.0f, white, 1.0f);
    // A batch found by address alone would still hold the first text. The revision tells the two
    // layouts apart.
    const GLESDrawer::TextBatch* batch = drawer->getTextBatch(*second);
    ASSERT_NE(batch, nullptr);
    int vertices = 0;
    for (const GLESDrawer::Run& run : batch->runs)
        vertices += run.vertexCount;
    // Two letters at six vertices each, far fewer than the first text needs.
    EXPECT_EQ(vertices, 12);
    drawer->endFrame();
    second->~TextLayout();
}

TEST(DrawerChoiceTest, ChoosesByNameAndPrefersTheShaderRenderer)
{
    std::string error;
    // startDrawer opens the window for the other tests; this one does not use it and has to do so
    // itself.
    ASSERT_TRUE(GLTestWindow::open(error)) << error;
    std::shared_ptr<Drawer> chosen = DrawerChoice::create(L"");
    EXPECT_NE(dynamic_cast<GLESDrawer*>(chosen.get()), nullptr);
    chosen = DrawerChoice::create(L"GLImmediateDrawer");
    EXPECT_NE(dynamic_cast<GLImmediateDrawer*>(chosen.get()), nullptr);
    // An unknown name is treated like an empty one and gives the shader renderer, so a misspelt
    // setting still leads to a working drawer.
    chosen = DrawerChoice::create(L"SomethingElse");
    EXPECT_NE(dynamic_cast<GLESDrawer*>(chosen.get()), nullptr);
    EXPECT_TRUE(GLESDrawer::isSupported());
}

}

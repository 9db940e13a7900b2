/*
 * Runs the loading screen frame by frame against recording doubles. Each draw() loads one item and
 * moves a spiral over a grid of 16 by 9 cells; once everything is loaded, a fade grows until the
 * screen asks the application for the start state. The recording drawer and sounder keep what
 * reached them, and FakeApplication collects the state changes. Tests choose the items through
 * TestGame::addResourcesHook, which they set before building the screen.
 */
#include "FakeApplication.h"
#include "RecordingDrawer.h"
#include "RecordingSounder.h"
#include "TestGame.h"
#include "TestSupport.h"

#include "Application.h"
#include "LoadingScreen.h"
#include "ResourceLists.h"
#include "drawing/SingleImage.h"
#include "drawing/TextureAtlas.h"
#include "helper/UTF8File.h"

#include <SDL.h>
#include <SDL_image.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace TestSupport;

namespace
{
// A small RGBA PNG made with SDL_image.
std::vector<unsigned char> makePng(int width, int height)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 255, 255, 255, 255));
    // A memory stream cannot grow, so the buffer is sized for the raw pixels plus 4096 bytes of
    // overhead and cut to the written length afterwards.
    std::vector<unsigned char> bytes(4096 + static_cast<size_t>(width * height * 4));
    SDL_RWops* out = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    // The final 0 keeps the stream open, because its position is still needed to learn the PNG's
    // length.
    IMG_SavePNG_RW(surface, out, 0);
    bytes.resize(static_cast<size_t>(SDL_RWtell(out)));
    SDL_RWclose(out);
    SDL_FreeSurface(surface);
    return bytes;
}

class TestImage : public SingleImage
{
public:
    explicit TestImage(const std::vector<unsigned char>& png)
        : SingleImage(png.data(), static_cast<int32_t>(png.size())) {}
    std::wstring getName() const override { return L"Background1"; }
};

std::wstring wide(const std::string& narrow)
{
    std::wstring out;
    charToWstring(narrow, out);
    return out;
}

// Draws frames until the screen asks for the start state; returns how many it took.
int drawUntilChange(FakeApplication& app, LoadingScreen& screen, const std::shared_ptr<Drawer>& drawer, int limit)
{
    for (int frame = 1; frame <= limit; ++frame)
    {
        drawer->beginFrame();
        screen.draw(drawer, 0.0f);
        if (!app.changes.empty())
            return frame;
    }
    // The limit keeps a screen that never changes state from looping forever.
    return -1;
}

class LoadingScreenTest : public testing::Test
{
protected:
    // Some hooks capture a test's local variables by reference, so none may survive into the next
    // test.
    void TearDown() override { TestGame::addResourcesHook = nullptr; }
};
}

TEST_F(LoadingScreenTest, EmptyListsFadeForAboutFiftyFramesThenChange)
{
    FakeApplication app;
    auto sounder = std::make_shared<RecordingSounder>();
    LoadingScreen screen(app, sounder);
    // The twelve values are four RGB triples. The checks below find the first in the background
    // and the last in the fade.
    screen.setColours(0.1f, 0.2f, 0.3f, 1, 1, 1, 0, 0, 0, 0.7f, 0.8f, 0.9f);
    auto recorder = std::make_shared<RecordingDrawer>();
    std::shared_ptr<Drawer> drawer = recorder;

    recorder->beginFrame();
    screen.draw(drawer, 0.0f);
    // With nothing to load the screen counts one item and finishes it at once, so the fade starts
    // in the very first frame.
    EXPECT_EQ(screen.getTotalItems(), 1);
    EXPECT_EQ(screen.getLoadedItems(), 1);
    // Background, 144 cells, fade.
    ASSERT_EQ(recorder->rects.size(), 146u);
    const RecordingDrawer::Rect& background = recorder->rects.front();
    EXPECT_FLOAT_EQ(background.size.x, 1280.0f);
    EXPECT_FLOAT_EQ(background.size.y, 720.0f);
    EXPECT_FLOAT_EQ(background.colour.b, 0.3f);
    EXPECT_FLOAT_EQ(background.alpha, 1.0f);
    // The fade is the last rectangle drawn, so it lies over the background and the cells.
    const RecordingDrawer::Rect& fade = recorder->rects.back();
    EXPECT_FLOAT_EQ(fade.colour.g, 0.8f);
    EXPECT_NEAR(fade.alpha, 0.02f, 1e-6);

    // The first frame was drawn above, hence the added 1. At 0.02 per frame the fade is full after
    // about 50 frames, and float rounding may shift the end by one. If the limit is hit, the sum
    // is 1 - 1 = 0 and the lower bound fails.
    const int frames = 1 + drawUntilChange(app, screen, drawer, 100);
    EXPECT_GE(frames, 49);
    EXPECT_LE(frames, 50);
    EXPECT_EQ(app.changes, std::vector<std::wstring>{L"-start state-"});
    EXPECT_NEAR(recorder->rects.back().alpha, 0.02f * static_cast<float>(frames), 0.01f);
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(LoadingScreenTest, ThreeItemsMoveTheSpiralAThirdInTheFirstFrame)
{
    TestGame::addResourcesHook = [](ResourceLists& lists) {
        for (const wchar_t* name : {L"a", L"b", L"c"})
            lists.shaders.push_back(std::make_shared<ResourceLists::ShaderDefinition>(
                ResourceLists::ShaderDefinition{name, L"vertex", L"fragment"}));
    };
    FakeApplication app;
    // No sounder is needed here, as the list holds shaders only.
    LoadingScreen screen(app, nullptr);
    auto recorder = std::make_shared<RecordingDrawer>();
    std::shared_ptr<Drawer> drawer = recorder;

    recorder->beginFrame();
    screen.draw(drawer, 0.0f);
    EXPECT_EQ(screen.getTotalItems(), 3);
    EXPECT_EQ(screen.getLoadedItems(), 1);
    EXPECT_EQ(recorder->calls, std::vector<std::wstring>{L"loadShader a vertex fragment"});
    EXPECT_FLOAT_EQ(screen.getSpiralPosition(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(screen.getFade(), 0.0f);

    // The 17th step reached a third: angle 8π/3, so the cell of column 9, row 3 was lit last and
    // dimmed once; the cells lit before it trail off behind.
    const float* cells = screen.getCells();
    // Cells are stored row by row, 16 to a row, so row 3, column 9 is index 3 * 16 + 9 = 57.
    EXPECT_NEAR(cells[3 * 16 + 9], 0.98f, 1e-5);
    int lit = 0;
    for (int i = 0; i < 144; ++i)
        lit += cells[i] > 0.0f;
    EXPECT_GE(lit, 10);
    EXPECT_LT(lit, 40);

    // The next frame draws that cell at 0.98 of its size, centred in its place, mostly lit.
    recorder->beginFrame();
    screen.draw(drawer, 0.0f);
    // The added 1 skips the background rectangle. The frame shows the brightness the previous
    // draw() left behind, so the cell measures 80 * 0.98 = 78.4 and stays centred on (760, 280).
    const RecordingDrawer::Rect& cell = recorder->rects[1 + 3 * 16 + 9];
    EXPECT_NEAR(cell.size.x, 80.0f * 0.98f, 1e-3);
    EXPECT_NEAR(cell.position.x + cell.size.x / 2, 9.5f * 80.0f, 1e-3);
    EXPECT_NEAR(cell.position.y + cell.size.y / 2, 3.5f * 80.0f, 1e-3);
    EXPECT_NEAR(cell.colour.r, 0.98f, 1e-5);
    // The colour is mixed by brightness: 0.02 * 1 + 0.98 * 0.5 = 0.51.
    EXPECT_NEAR(cell.colour.b, 0.02f * 1.0f + 0.98f * 0.5f, 1e-5);  // unlit blue 1, lit blue 0.5
    EXPECT_NEAR(cell.alpha, 0.98f, 1e-5);

    recorder->beginFrame();
    screen.draw(drawer, 0.0f);
    EXPECT_EQ(screen.getLoadedItems(), 3);
    EXPECT_FLOAT_EQ(screen.getSpiralPosition(), 1.0f);
    // Loading ended in this frame, so the fade grew twice.
    EXPECT_NEAR(screen.getFade(), 0.04f, 1e-6);
}

// Every list in order, one item per frame; empty folders anywhere take no step and lose nothing.
TEST_F(LoadingScreenTest, PhasesInOrderAndEmptyFoldersLoseNothing)
{
    ASSERT_EQ(SDL_Init(0), 0);
    TempFolder folder;
    const std::vector<unsigned char> png = makePng(4, 2);
    // Empty folders stand before, between and after the filled ones, so skipping is tried at both
    // ends of a list as well as within it.
    for (const char* sub : {"empty1", "images", "empty2", "empty3", "sounds", "empty4"})
        mkdir(folder.file(sub).c_str(), 0700);
    writeFile(folder.file("images/one.png"), std::string(png.begin(), png.end()));
    writeFile(folder.file("images/two.png"), std::string(png.begin(), png.end()));
    // The loader is chosen by extension, so even this content yields a sound file object.
    writeFile(folder.file("sounds/beep.ogg"), "not really ogg");

    auto atlas = std::make_shared<TextureAtlas>(png.data(), static_cast<int32_t>(png.size()), 0, nullptr);
    auto image = std::make_shared<TestImage>(png);
    TestGame::addResourcesHook = [&](ResourceLists& lists) {
        lists.atlases.push_back(atlas);
        lists.singleImages.push_back(image);
        lists.imageFolders = {wide(folder.file("empty1")), wide(folder.file("images")), wide(folder.file("empty2"))};
        lists.shaders.push_back(std::make_shared<ResourceLists::ShaderDefinition>(
            ResourceLists::ShaderDefinition{L"Glow", L"v", L"f"}));
        lists.fonts.push_back(std::make_shared<ResourceLists::Font>(
            ResourceLists::Font{L"/fonts/LeagueGothic-Regular.otf", 160.0f, L"BigFont"}));
        // It still counts as an item and takes a frame of its own; the sounder then receives a
        // null pointer for it.
        lists.soundFiles.push_back(L"/nowhere/sound.wav");  // no loader for .wav
        lists.soundFolders = {wide(folder.file("empty3")), wide(folder.file("sounds")), wide(folder.file("empty4"))};
    };
    FakeApplication app;
    auto sounder = std::make_shared<RecordingSounder>();
    LoadingScreen screen(app, sounder);
    auto recorder = std::make_shared<RecordingDrawer>();
    std::shared_ptr<Drawer> drawer = recorder;

    recorder->beginFrame();
    screen.draw(drawer, 0.0f);
    // One atlas, one single image, two folder images, one shader, one font, one sound file and one
    // folder sound make 8. Empty folders add nothing.
    EXPECT_EQ(screen.getTotalItems(), 8);
    for (int frame = 2; frame <= 8; ++frame)
    {
        // Checked before each draw, so the fade must still be zero with just one item left.
        EXPECT_FLOAT_EQ(screen.getFade(), 0.0f) << frame;
        recorder->beginFrame();
        screen.draw(drawer, 0.0f);
    }
    EXPECT_EQ(screen.getLoadedItems(), 8);
    EXPECT_FLOAT_EQ(screen.getSpiralPosition(), 1.0f);
    EXPECT_GT(screen.getFade(), 0.0f);

    // Six of the eight items go to the drawer; the two sounds go to the sounder.
    ASSERT_EQ(recorder->calls.size(), 6u);
    EXPECT_EQ(recorder->calls[0], L"loadTextureAtlas 4x2");
    EXPECT_EQ(recorder->calls[1], L"loadSingleImage Background1 4x2");
    // Folder entries come in the order the system lists them.
    std::vector<std::wstring> folderImages = {recorder->calls[2], recorder->calls[3]};
    std::sort(folderImages.begin(), folderImages.end());
    EXPECT_EQ(folderImages, (std::vector<std::wstring>{L"loadSingleImage one 4x2", L"loadSingleImage two 4x2"}));
    EXPECT_EQ(recorder->calls[4], L"loadShader Glow v f");
    EXPECT_EQ(recorder->calls[5], L"loadFont LeagueGothic-Regular 160 BigFont");
    ASSERT_EQ(sounder->files.size(), 2u);
    EXPECT_EQ(sounder->files[0], nullptr);
    ASSERT_NE(sounder->files[1], nullptr);
    EXPECT_EQ(sounder->files[1]->getName(), L"beep");
    SDL_Quit();
}

TEST_F(LoadingScreenTest, OnlyEmptyFoldersCountAsNothingToLoad)
{
    TempFolder folder;
    mkdir(folder.file("empty").c_str(), 0700);
    TestGame::addResourcesHook = [&](ResourceLists& lists) {
        lists.imageFolders.push_back(wide(folder.file("empty")));
        // A folder that does not exist is treated like an empty one.
        lists.soundFolders.push_back(wide(folder.file("missing")));
    };
    FakeApplication app;
    LoadingScreen screen(app, nullptr);
    auto drawer = std::make_shared<RecordingDrawer>();
    drawer->beginFrame();
    screen.draw(drawer, 0.0f);
    EXPECT_EQ(screen.getTotalItems(), 1);
    // There are seven resource lists, loaded in turn, so phase 7 lies past the last one.
    EXPECT_EQ(screen.getPhase(), 7);
    EXPECT_GT(screen.getFade(), 0.0f);
}

TEST(ResourceLists, SoundLoadersByExtension)
{
    ResourceLists lists;
    // The key is the extension without its dot, and case matters: "OGG" finds no loader. A name
    // with no dot, such as "/x/ogg", has no extension to look up.
    ASSERT_EQ(lists.soundFileLoaders.count(L"ogg"), 1u);
    EXPECT_NE(lists.loadSoundFile(L"/x/y.ogg"), nullptr);
    EXPECT_EQ(lists.loadSoundFile(L"/x/y.OGG"), nullptr);
    EXPECT_EQ(lists.loadSoundFile(L"/x/y.wav"), nullptr);
    EXPECT_EQ(lists.loadSoundFile(L"/x/ogg"), nullptr);
}

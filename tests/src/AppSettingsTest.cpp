// The game's hooks: its resources, options, states and keys.
#include "GameFixture.h"

#include "CmdLineParams.h"
#include "KeyManager.h"
#include "SDL2.0Backend/SDL2.0ImageLoader.h"
#include "TestSupport.h"
#include "drawing/SingleImage.h"
#include "drawing/TextureAtlas.h"
#include "helper/FilePath.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <algorithm>

using namespace GameFixture;

namespace
{
// Pixels as decoded: premultiplied white, so all four bytes equal the alpha.
struct Picture
{
    explicit Picture(const unsigned char* data, int32_t size) : image(SDL2_0ImageLoader::loadFromMemory(data, size)) {}
    // The picture owns its decoded pixels, which is why the loop over the tiles below goes through
    // their addresses instead of copying them.
    ~Picture() { delete[] image.pixels; }
    // Four bytes a pixel, alpha last, rows without padding: in the atlas, 512 wide, alpha(128, 3)
    // reads byte (3 * 512 + 128) * 4 + 3 = 6659. There is no range check, so the size is asserted
    // before the atlas is sampled.
    int alpha(int x, int y) const { return image.pixels[(y * image.width + x) * 4 + 3]; }
    bool whiteOnAlpha() const
    {
        // Half-transparent white passes as 128, 128, 128, 128; as 255, 255, 255, 128, not
        // premultiplied, it would fail.
        for (int i = 0; i < image.width * image.height; ++i)
        {
            const unsigned char* p = image.pixels + i * 4;
            if (p[0] != p[3] || p[1] != p[3] || p[2] != p[3])
                return false;
        }
        return true;
    }
    ImageData image;
};
}

TEST(BlimmerAppSettings, RegistersItsResourcesInOrder)
{
    // Loads SDL_image's PNG support for the decoding below; IMG_Quit at the end releases it.
    IMG_Init(IMG_INIT_PNG);
    ResourceLists lists;
    // An assertion, not an expectation, because the lines after it index the list.
    ASSERT_EQ(lists.fonts.size(), 2u);
    EXPECT_EQ(lists.fonts[0]->name, L"BigFont");
    EXPECT_EQ(lists.fonts[0]->size, 160.0f);
    EXPECT_EQ(lists.fonts[1]->name, L"MedFont");
    EXPECT_EQ(lists.fonts[1]->size, 80.0f);
    // The fonts are looked for beside the executable, so the folder the game is started from does
    // not matter.
    const std::wstring fonts = FilePath::getChild(FilePath::getExecutableDirectory(), L"fonts");
    EXPECT_EQ(lists.fonts[0]->filePath, FilePath::getChild(fonts, L"LeagueGothic-Regular.otf"));
    EXPECT_EQ(lists.fonts[1]->filePath, lists.fonts[0]->filePath);

    ASSERT_EQ(lists.atlases.size(), 1u);
    const TextureAtlas& blobs = *lists.atlases[0];
    ASSERT_EQ(blobs.numImages, 2);
    EXPECT_EQ(blobs.images[0].name, L"BlobBig");
    EXPECT_EQ(blobs.images[0].atlasName, L"Blobs");
    // Places and sizes are fractions of the atlas, which is 512 pixels wide: 0.5 is 256 pixels.
    EXPECT_EQ(blobs.images[0].width, 0.5f);
    EXPECT_EQ(blobs.images[1].name, L"Blob");
    // 0.501953125 * 512 = 257, so the small cell starts one column after the big one ends at 255,
    // leaving column 256 free. These fractions are exact in a float, so they can be compared with
    // ==.
    EXPECT_EQ(blobs.images[1].x, 0.501953125f);
    EXPECT_EQ(blobs.images[1].y, 0.0f);
    // 0.0625 * 512 = 32 pixels, so the small cell covers columns 257 to 288 and rows 0 to 31.
    EXPECT_EQ(blobs.images[1].width, 0.0625f);
    EXPECT_EQ(blobs.images[1].height, 0.0625f);

    // Discs filling their cells, white on transparent.
    Picture atlas(blobs.data, blobs.dataSize);
    ASSERT_EQ(atlas.image.width, 512);
    ASSERT_EQ(atlas.image.height, 512);
    EXPECT_TRUE(atlas.whiteOnAlpha());
    // The middle of the big cell, 256 pixels across.
    EXPECT_EQ(atlas.alpha(128, 128), 255);
    EXPECT_EQ(atlas.alpha(128, 3), 255);     // opaque from about 3 pixels inside the cell's border
    EXPECT_GT(atlas.alpha(128, 1), 0);       // with a soft edge out to it
    EXPECT_LT(atlas.alpha(128, 1), 255);
    EXPECT_EQ(atlas.alpha(2, 2), 0);         // the corners of its cell are clear
    // The middle of the small cell: its left edge at 257 plus half of its 32 pixels.
    EXPECT_EQ(atlas.alpha(257 + 16, 16), 255);
    EXPECT_EQ(atlas.alpha(257 + 1, 1), 0);
    EXPECT_EQ(atlas.alpha(256, 16), 0);      // the column between the two cells
    // Well outside both cells, where the atlas must be empty.
    EXPECT_EQ(atlas.alpha(400, 400), 0);

    ASSERT_EQ(lists.singleImages.size(), 2u);
    EXPECT_EQ(lists.singleImages[0]->getName(), L"Background1");
    EXPECT_EQ(lists.singleImages[1]->getName(), L"Background2");
    Picture lattice(lists.singleImages[0]->data, lists.singleImages[0]->dataSize);
    Picture inverse(lists.singleImages[1]->data, lists.singleImages[1]->dataSize);
    for (const Picture* tile : {&lattice, &inverse})
    {
        EXPECT_EQ(tile->image.width, 64);
        EXPECT_EQ(tile->image.height, 64);
        EXPECT_TRUE(tile->whiteOnAlpha());
    }
    // Bands through the midpoints of the edges around a clear diamond; clear corners too.
    EXPECT_EQ(lattice.alpha(32, 0), 255);
    // On the straight line from (32, 0) to (0, 32), the midpoints of the top and left edges.
    EXPECT_EQ(lattice.alpha(16, 16), 255);
    EXPECT_EQ(lattice.alpha(32, 32), 0);
    EXPECT_EQ(lattice.alpha(0, 0), 0);
    // The inverse: opaque, with a clear diamond in the middle and clear triangles in the corners.
    EXPECT_EQ(inverse.alpha(32, 32), 0);
    // 12 pixels above the centre is still inside the diamond and 22 above it, the next check, is
    // outside, so the diamond's tip lies between the two.
    EXPECT_EQ(inverse.alpha(32, 20), 0);
    EXPECT_EQ(inverse.alpha(32, 10), 255);
    EXPECT_EQ(inverse.alpha(0, 0), 0);
    // Opaque in both tiles, just as (0, 0) and (32, 32) are clear in both: the second tile cannot
    // be checked as 255 minus the first.
    EXPECT_EQ(inverse.alpha(16, 16), 255);
    IMG_Quit();
}

TEST(BlimmerAppSettings, RegistersOptionsStatesAndKeys)
{
    // The settings expected after parsing the arguments; an empty string means that the option was
    // not given.
    struct Case
    {
        std::vector<std::wstring> arguments;
        std::wstring listen, address, send;
    };
    // Long and short names are mixed, and the last case gives the options in another order, so
    // neither spelling nor order may matter.
    const std::vector<Case> cases = {
        {{}, L"", L"", L""},
        {{L"-lp", L"7000"}, L"7000", L"", L""},
        {{L"--listenPort", L"7000"}, L"7000", L"", L""},
        {{L"-sa", L"10.0.0.2", L"--sendPort", L"9000"}, L"", L"10.0.0.2", L"9000"},
        {{L"--sendAddress", L"peer.local", L"-sp", L"9001", L"-lp", L"9002"}, L"9002", L"peer.local", L"9001"},
    };
    for (const Case& c : cases)
    {
        TestSupport::TempConfigHome home;  // no remembered first run
        // A new application, key manager and parameter list for each case, so that nothing carries
        // over from the one before.
        FakeApplication app;
        KeyManager keys;
        CmdLineParams params(c.arguments);
        // initialise() registers the options on params and parse() then reads the arguments
        // against them, so this order must stay. The settings are looked up only afterwards, when
        // the values are in.
        app.settings.initialise(params, app, keys);
        params.parse();
        // An option not given reads as empty here and not as its registered default: with no
        // arguments this is "" although the default checked below is 5678.
        EXPECT_EQ(app.settings.getSetting(L"Listen Port"), c.listen);
        EXPECT_EQ(app.settings.getSetting(L"Send Address"), c.address);
        EXPECT_EQ(app.settings.getSetting(L"Send Port"), c.send);
        EXPECT_EQ(app.settings.drawingAreaWidth, 1280);
        EXPECT_EQ(app.settings.drawingAreaHeight, 720);
        EXPECT_EQ(app.settings.aspectMode, 1);
        // Comparing the whole list fixes the order too, and allows no further state.
        EXPECT_EQ(app.registered, (std::vector<std::wstring>{L"TitleScreen (start)", L"GamePlayState"}));

        // One vector serves all the keys. Each comparison expects a single action, so
        // getActionsForKey() has to replace what the last key left there: if it appended,
        // CursorLeft would give P1Up and P1Left.
        std::vector<std::wstring> actions;
        for (const auto& [key, action] : std::vector<std::pair<std::wstring, std::wstring>>{
                 {L"CursorUp", L"P1Up"}, {L"CursorLeft", L"P1Left"}, {L"CursorRight", L"P1Right"},
                 {L"CursorDown", L"P1Down"}, {L"Escape", L"Escape"}, {L"Space", L"Action"}, {L"z", L"Action"}})
        {
            keys.getActionsForKey(key, actions);
            EXPECT_EQ(actions, std::vector<std::wstring>{action}) << key;
        }
        const auto& registered = params.getParams();
        struct Option
        {
            const wchar_t* key;
            const wchar_t* longName;
            const wchar_t* shortName;
            bool takesValue;
            const wchar_t* defaultValue;
        };
        // "No Discovery" is the one switch among these: it takes no value, and its default is "0".
        for (const Option& option : {Option{L"Listen Port", L"--listenPort", L"-lp", true, L"5678"},
                                     Option{L"Send Address", L"--sendAddress", L"-sa", true, L"127.0.0.1"},
                                     Option{L"Send Port", L"--sendPort", L"-sp", true, L"5679"},
                                     Option{L"No Discovery", L"--noDiscovery", L"-nd", false, L"0"},
                                     Option{L"HTTP Port", L"--httpPort", L"-hp", true, L"0"}})
        {
            // Found by key, so the order of registration is left open, and other options may be
            // registered beside these.
            const auto found = std::find_if(registered.begin(), registered.end(),
                                            [&](const CmdLineParams::Param& p) { return p.key == option.key; });
            // Has to stop the test here, since the checks below dereference the iterator.
            ASSERT_NE(found, registered.end()) << option.key;
            EXPECT_EQ(found->longName, option.longName);
            EXPECT_EQ(found->shortName, option.shortName);
            EXPECT_EQ(found->takesValue, option.takesValue);
            EXPECT_EQ(found->defaultValue, option.defaultValue);
            // Each is explained in the usage text under its own names.
            EXPECT_FALSE(found->description.empty()) << option.key;
            // Builds the piece of usage text to look for: "--listenPort [val] | -lp" for an option
            // with a value, "--noDiscovery | -nd" for the switch.
            EXPECT_NE(params.getUsage().find(std::wstring(option.longName) + (option.takesValue ? L" [val] | " : L" | ") +
                                             option.shortName),
                      std::wstring::npos)
                << option.key;
        }
    }
}

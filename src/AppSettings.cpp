// The game's hooks into the framework: its name, options, drawing area, states, default keys,
// renderer, global data, sounder and resources.
#include "AppSettings.h"

#include "Application.h"
#include "CmdLineParams.h"
#include "GamePlayState.h"
#include "GameImages.h"
#include "GameStateCreator.h"
#include "GlobalData.h"
#include "KeyManager.h"
#include "ResourceLists.h"
#include "SpindrelSounder.h"
#include "TitleScreen.h"
#include "drawing/DrawerChoice.h"
#include "drawing/DrawingArea.h"
#include "helper/FilePath.h"

const std::wstring applicationName = L"Blimmer";

namespace
{
// Registered by address in initialise(), so they are static and outlive that call.
GameStateCreator<TitleScreen> titleScreenCreator;
GameStateCreator<GamePlayState> gamePlayStateCreator;

std::shared_ptr<ResourceLists::Font> font(const std::wstring& path, float size, const std::wstring& name)
{
    auto result = std::make_shared<ResourceLists::Font>();
    result->filePath = path;
    result->size = size;
    result->name = name;
    return result;
}
}

void addResources(ResourceLists& lists)
{
    // Both fonts come from one file in the fonts folder beside the executable; the pictures are
    // embedded and need no path.
    const std::wstring fontPath = FilePath::getChild(FilePath::getChild(FilePath::getExecutableDirectory(), L"fonts"),
                                                     L"LeagueGothic-Regular.otf");
    // Drawing code picks a font by this name: the play state draws its own score in BigFont and
    // the peer's in MedFont.
    lists.fonts.push_back(font(fontPath, 160.0f, L"BigFont"));
    lists.fonts.push_back(font(fontPath, 80.0f, L"MedFont"));
    lists.atlases.push_back(std::make_shared<Blobs>());
    // Background::draw() asks the drawer for these two by the names their getName() returns.
    lists.singleImages.push_back(std::make_shared<Background1>());
    lists.singleImages.push_back(std::make_shared<Background2>());
}

void AppSettings::initialise(CmdLineParams& params, Application& application, KeyManager& keyManager)
{
    // GamePlayState reads these settings back by their first argument, so a name changed here must
    // change there too. Values stay text: its readPort() parses the ports and falls back to its
    // own default for anything but 0 to 65535.
    params.addParam(L"Listen Port", L"--listenPort", L"-lp", true, L"5678", this);
    params.addParam(L"Send Address", L"--sendAddress", L"-sa", true, L"127.0.0.1", this);
    params.addParam(L"Send Port", L"--sendPort", L"-sp", true, L"5679", this);

    drawingAreaWidth = 1280;
    drawingAreaHeight = 720;
    aspectMode = DrawingArea::ExtendHeight;  // 1280 wide, as high as the window's shape makes it

    // States are reached by these names: Escape during play calls changeState() with
    // "TitleScreen".
    application.registerGameState(L"TitleScreen", &titleScreenCreator, true);
    application.registerGameState(L"GamePlayState", &gamePlayStateCreator, false);

    // States are handed the action, the first name, so keys can be remapped without touching them.
    keyManager.addKeyMapping(L"P1Up", L"CursorUp", true);
    keyManager.addKeyMapping(L"P1Left", L"CursorLeft", true);
    keyManager.addKeyMapping(L"P1Right", L"CursorRight", true);
    keyManager.addKeyMapping(L"P1Down", L"CursorDown", true);
    keyManager.addKeyMapping(L"Escape", L"Escape", true);
    // Two keys share one action: Space and z both arrive as "Action".
    keyManager.addKeyMapping(L"Action", L"Space", true);
    keyManager.addKeyMapping(L"Action", L"z", true);
}

std::shared_ptr<GlobalData> AppSettings::createGlobalData()
{
    return std::make_shared<GlobalData>();
}

std::shared_ptr<Drawer> AppSettings::createDrawer(const std::wstring& drawerName)
{
    return DrawerChoice::create(drawerName);
}

std::shared_ptr<Sounder> AppSettings::createSounder()
{
    // GamePlayState casts its sounder to SpindrelSounder and plays no notes when the cast fails,
    // so another type here would silence play without an error.
    return std::make_shared<SpindrelSounder>();
}

// The game's hooks: every game on Ostrel defines applicationName, addResources and the AppSettings
// members below; a missing one shows as a linker error naming it. The application calls them in
// the order they appear here.

#include "AppSettings.h"

#include "Application.h"
#include "BeepSounder.h"
#include "CatchState.h"
#include "CmdLineParams.h"
#include "GameStateCreator.h"
#include "GlobalData.h"
#include "KeyManager.h"
#include "ResourceLists.h"
#include "drawing/DrawerChoice.h"

// Window title, settings folder (~/.config/OstrelDemo) and the name in the usage text.
const std::wstring applicationName = L"OstrelDemo";

namespace
{
GameStateCreator<CatchState> catchStateCreator;
}

// 1. While the application is constructed: what the loading screen loads. The font file is found
// in the "fonts" folder beside the executable.
void addResources(ResourceLists& lists)
{
    lists.fonts.push_back(std::make_shared<ResourceLists::Font>(
        ResourceLists::Font{L"LeagueGothic-Regular", 64.0f, CatchState::fontName}));
}

// 2. Before the options are parsed: the game's options, its states and its default keys.
void AppSettings::initialise(CmdLineParams& params, Application& application, KeyManager& keyManager)
{
    application.registerGameState(CatchState::stateName, &catchStateCreator, true);
    // Players may map "Quit" to other keys in ~/.config/OstrelDemo/keyconfig.txt.
    keyManager.addKeyMapping(L"Quit", L"Escape", true);
}

// 3. After the options: data the states share (this game has none of its own).
std::shared_ptr<GlobalData> AppSettings::createGlobalData()
{
    return std::make_shared<GlobalData>();
}

// 4. Once the OpenGL context exists: the renderer ("-d GLImmediateDrawer" picks the older one).
std::shared_ptr<Drawer> AppSettings::createDrawer(const std::wstring& drawerName)
{
    return DrawerChoice::create(drawerName);
}

// 5. Before the audio device starts: the game's sound.
std::shared_ptr<Sounder> AppSettings::createSounder()
{
    return std::make_shared<BeepSounder>();
}

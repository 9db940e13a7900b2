// The game's hooks into the framework: its name, options, drawing area, states, default keys,
// renderer, global data, sounder and resources.
#include "AppSettings.h"

#include "Application.h"
#include "BlimmerData.h"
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
#include "OscNamespace.h"
#include "helper/DebugFile.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

// Ties the game to the framework mostly through string names, which have to match the ones used
// elsewhere in the game. Initialisation declares the options against this object, along with the
// drawing area, states and keys. Creating the global data then reads those options and starts
// discovery, so it has to come after initialisation. The play state later reads the same options
// for its own sockets and, once its listen socket is bound, passes the actual port to the
// discovery object created here.
const std::wstring applicationName = L"Blimmer";

namespace
{
// The creators are registered by address, so they live at file scope rather than inside
// initialise().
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
    // Built from the executable's directory, so the fonts are found whatever the working directory
    // is.
    const std::wstring fontPath = FilePath::getChild(FilePath::getChild(FilePath::getExecutableDirectory(), L"fonts"),
                                                     L"LeagueGothic-Regular.otf");
    // One font file is listed twice because the size belongs to the entry. GamePlayState draws its
    // own score with "BigFont" and the remote high score with "MedFont".
    lists.fonts.push_back(font(fontPath, 160.0f, L"BigFont"));
    lists.fonts.push_back(font(fontPath, 80.0f, L"MedFont"));
    lists.atlases.push_back(std::make_shared<Blobs>());
    lists.singleImages.push_back(std::make_shared<Background1>());
    lists.singleImages.push_back(std::make_shared<Background2>());
}

void AppSettings::initialise(CmdLineParams& params, Application& application, KeyManager& keyManager)
{
    // The first argument is the key getSetting() is later called with, here and in GamePlayState;
    // rename it in all places together.
    params.addParam(L"Listen Port", L"--listenPort", L"-lp", true, L"5678", this);
    params.addParam(L"Send Address", L"--sendAddress", L"-sa", true, L"127.0.0.1", this);
    params.addParam(L"Send Port", L"--sendPort", L"-sp", true, L"5679", this);
    params.addParam(L"No Discovery", L"--noDiscovery", L"-nd", false, L"", this);
    params.addParam(L"HTTP Port", L"--httpPort", L"-hp", true, L"0", this);
    params.describe(L"Listen Port", L"UDP port the game receives OSC on (default 5678).");
    params.describe(L"Send Address", L"Host the game sends its OSC to (default 127.0.0.1).");
    params.describe(L"Send Port", L"UDP port the game sends its OSC to (default 5679).");
    params.describe(L"No Discovery",
                    L"Neither advertises the game by Zeroconf nor serves its OSCQuery description.");
    params.describe(L"HTTP Port", L"TCP port of the OSCQuery server (HTTP and WebSocket); 0, the default, "
                                  L"takes any free one.");

    // Entity positions use these units, but are divided by the area's size before sending: x = 320
    // goes out as 320 / 1280 = 0.25.
    drawingAreaWidth = 1280;
    drawingAreaHeight = 720;
    aspectMode = DrawingArea::ExtendHeight;  // 1280 wide, as high as the window's shape makes it

    // These names are what changeState() takes: Escape during play asks for "TitleScreen".
    application.registerGameState(L"TitleScreen", &titleScreenCreator, true);
    application.registerGameState(L"GamePlayState", &gamePlayStateCreator, false);

    keyManager.addKeyMapping(L"P1Up", L"CursorUp", true);
    keyManager.addKeyMapping(L"P1Left", L"CursorLeft", true);
    keyManager.addKeyMapping(L"P1Right", L"CursorRight", true);
    keyManager.addKeyMapping(L"P1Down", L"CursorDown", true);
    // GamePlayState::keyDown() compares against the action name, the first argument.
    keyManager.addKeyMapping(L"Escape", L"Escape", true);
    keyManager.addKeyMapping(L"Action", L"Space", true);
    keyManager.addKeyMapping(L"Action", L"z", true);
}

std::shared_ptr<GlobalData> AppSettings::createGlobalData()
{
    auto data = std::make_shared<BlimmerData>();
    // Presence alone is tested, as the option carries no value. The discovery pointer then stays
    // null, and GamePlayState checks for that before publishing anything.
    if (settings.count(L"No Discovery"))
    {
        DEBUG_LOG("Blimmer: Discovery is off (--noDiscovery).");
        return data;
    }
    // Zero-filled and passed one byte short, so the name stays terminated even if it is cut to
    // fit.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || !host[0])
        std::snprintf(host, sizeof(host), "localhost");
    // Advertised under the short name: "stage-pc", not "stage-pc.example.org".
    if (char* dot = std::strchr(host, '.'))
        *dot = '\0';
    OscDiscovery::Settings discovery;
    discovery.instanceName = "Blimmer on " + std::string(host);
    discovery.programName = "Blimmer";
    // Until play binds it, the port play will listen on.
    discovery.oscPort = GamePlayState::readPort(L"Listen Port", getSetting(L"Listen Port"),
                                                GamePlayState::defaultListenPort);
    // Text that is no valid port falls back to 0, any free port: "70000" passes the five-character
    // limit but exceeds 65535.
    discovery.httpPort = GamePlayState::readPort(L"HTTP Port", getSetting(L"HTTP Port"), 0);
    // Later lines come from the advertiser's thread, which may not use the debug log.
    data->discovery = std::make_unique<OscDiscovery>(discovery, OscNamespace::methods(),
                                                     [](const std::string& line) { std::cout << line << std::endl; });
    // The startup lines are returned to the calling thread, so they can go to the debug log as
    // well as to standard output.
    for (const std::string& line : data->discovery->start())
    {
        DEBUG_LOG("Blimmer: " << line);
        std::cout << line << std::endl;
    }
    return data;
}

std::shared_ptr<Drawer> AppSettings::createDrawer(const std::wstring& drawerName)
{
    return DrawerChoice::create(drawerName);
}

std::shared_ptr<Sounder> AppSettings::createSounder()
{
    // GamePlayState casts the sounder back to this type; with any other type the cast gives null
    // and play goes on without its notes.
    return std::make_shared<SpindrelSounder>();
}

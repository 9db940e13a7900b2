#pragma once

#include "CmdLineCallback.h"

#include <map>
#include <memory>
#include <string>

class Application;
class CmdLineParams;
class Drawer;
class GlobalData;
class KeyManager;
class ResourceLists;
class Sounder;

// The game's name: window title, per-user settings folder and program name of the usage text.
// Each game defines it.
extern const std::wstring applicationName;

// The game's resource hook: fills the lists the loading screen loads. Each game defines it; it runs
// while the application is constructed, before any option is parsed and before the drawer exists,
// so it may only create resource objects, not load them.
void addResources(ResourceLists& lists);

// The class through which a game plugs into the framework. The framework defines handleParam and
// getSetting; each game defines the hooks initialise, createDrawer, createSounder and
// createGlobalData in its own source. The application holds one by value.
class AppSettings : public CmdLineCallback
{
public:
    // Stores the game's own options; the first value delivered for a key stays.
    void handleParam(const std::wstring& key, const std::wstring& value) override;
    // The value stored for key, or "" when none was delivered.
    std::wstring getSetting(const std::wstring& key) const;

    // Game hooks, in the order the application calls them.
    // Registers the game's options, states and default key mappings.
    void initialise(CmdLineParams& params, Application& application, KeyManager& keyManager);
    std::shared_ptr<GlobalData> createGlobalData();
    // Called once the OpenGL context exists; an empty result stops the start.
    std::shared_ptr<Drawer> createDrawer(const std::wstring& drawerName);
    std::shared_ptr<Sounder> createSounder();

    std::map<std::wstring, std::wstring> settings;

    int drawingAreaWidth = 1280;
    int drawingAreaHeight = 720;
    int aspectMode = 0;

    // Colours of the loading screen, red, green, blue each.
    float backgroundColour[3] = {0.0f, 0.0f, 0.0f};
    float litColour[3] = {1.0f, 0.5f, 0.5f};
    float unlitColour[3] = {0.0f, 0.0f, 1.0f};
    float fadeColour[3] = {0.0f, 0.0f, 0.0f};

    bool grabMouseOnStart = false;
};

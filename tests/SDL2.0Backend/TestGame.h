#pragma once

// The game side of the framework's SDL tests: the hooks a game supplies, steered per test.

#include "RecordingDrawer.h"
#include "RecordingSounder.h"

#include <functional>
#include <memory>

class Application;
class CmdLineParams;
class KeyManager;

namespace TestGame
{
struct Config
{
    // Run by AppSettings::initialise after the game's own options are registered.
    std::function<void(Application&, KeyManager&)> initialise;
    bool noDrawer = false;
    bool drawerNotReady = false;  // the drawer's init fails
    std::function<void()> onDrawerDestroyed;
    // The last drawer and sounder the hooks made.
    std::weak_ptr<TestSupport::RecordingDrawer> drawer;
    std::weak_ptr<TestSupport::RecordingSounder> sounder;
    std::wstring drawerName;
};

Config& config();
}

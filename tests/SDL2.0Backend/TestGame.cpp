/*
 * Supplies the game-side hooks that the framework calls, all steered by one process-wide Config. A
 * test fills in the Config first; createDrawer() and createSounder() then hand out recording
 * doubles and leave weak references to them, through which the test inspects what happened.
 */
#include "TestGame.h"

#include "AppSettings.h"
#include "CmdLineParams.h"
#include "GlobalData.h"

const std::wstring applicationName = L"Blimmer";

TestGame::Config& TestGame::config()
{
    static Config instance;
    return instance;
}

void addResources(ResourceLists&)
{
}

void AppSettings::initialise(CmdLineParams& params, Application& application, KeyManager& keyManager)
{
    // The options a game such as Blimmer registers.
    params.addParam(L"Listen Port", L"--listenPort", L"-lp", true, L"5678", this);
    params.addParam(L"Send Address", L"--sendAddress", L"-sa", true, L"127.0.0.1", this);
    params.addParam(L"Send Port", L"--sendPort", L"-sp", true, L"5679", this);
    if (TestGame::config().initialise)
        TestGame::config().initialise(application, keyManager);
}

std::shared_ptr<GlobalData> AppSettings::createGlobalData()
{
    return std::make_shared<GlobalData>();
}

std::shared_ptr<Drawer> AppSettings::createDrawer(const std::wstring& drawerName)
{
    // Stored ahead of the noDrawer check, so a test can read the requested name even when no
    // drawer is made.
    TestGame::config().drawerName = drawerName;
    if (TestGame::config().noDrawer)
        return nullptr;
    auto drawer = std::make_shared<TestSupport::RecordingDrawer>();
    drawer->ready = !TestGame::config().drawerNotReady;
    drawer->onDestroy = TestGame::config().onDrawerDestroyed;
    // The Config's reference is weak, so it does not keep the drawer alive once its owners let go.
    TestGame::config().drawer = drawer;
    return drawer;
}

std::shared_ptr<Sounder> AppSettings::createSounder()
{
    auto sounder = std::make_shared<TestSupport::RecordingSounder>();
    TestGame::config().sounder = sounder;
    return sounder;
}

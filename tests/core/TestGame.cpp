// The game side that the framework's core needs in this test program: its name and its
// resource hook (which the tests set up per case).
#include "TestGame.h"

#include "AppSettings.h"

const std::wstring applicationName = L"Blimmer";

std::function<void(ResourceLists&)> TestGame::addResourcesHook;

void addResources(ResourceLists& lists)
{
    if (TestGame::addResourcesHook)
        TestGame::addResourcesHook(lists);
}

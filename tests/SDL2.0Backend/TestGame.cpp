// The game side of the framework's SDL test programs: its name and hooks.
#include "AppSettings.h"

const std::wstring applicationName = L"Blimmer";

void addResources(ResourceLists&)
{
}

#pragma once

#include <functional>

class ResourceLists;

namespace TestGame
{
// What addResources does when a ResourceLists is constructed.
extern std::function<void(ResourceLists&)> addResourcesHook;
}

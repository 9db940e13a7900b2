#pragma once

#include <memory>
#include <string>

class Drawer;

// The renderer choice a game's createDrawer hook makes: "GLImmediateDrawer" gives the immediate
// renderer; any other name the shader renderer when the current GL context supports it, else
// the immediate one. Needs a current GL context.
namespace DrawerChoice
{
    std::shared_ptr<Drawer> create(const std::wstring& drawerName);
}

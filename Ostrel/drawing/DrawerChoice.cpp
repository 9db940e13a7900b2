/*
 * Builds a new renderer on each call; the exact name is compared first, so the support query that
 * needs the context runs only for other names.
 */
#include "drawing/DrawerChoice.h"

#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"
#include "helper/DebugFile.h"

namespace DrawerChoice
{

std::shared_ptr<Drawer> create(const std::wstring& drawerName)
{
    if (drawerName == L"GLImmediateDrawer")
        return std::make_shared<GLImmediateDrawer>();
    if (GLESDrawer::isSupported())
        return std::make_shared<GLESDrawer>();
    DEBUG_LOG("GLESDrawer not supported. Falling back to GLImmediateDrawer");
    return std::make_shared<GLImmediateDrawer>();
}

}

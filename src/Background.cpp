/*
 * Fills the whole surface with one shade and lays two tile layers over it, each in the next shade:
 * at phase 1 the fill is 0.85, Background2 the full colour and Background1 0.75.
 */
#include "Background.h"

namespace Background
{

void draw(Drawer& drawer, const Colour& c, int phase)
{
    const float* size = drawer.getSize();
    const float w = size[0];
    const float h = size[1];
    const Colour tints[3] = {Colour(c.r * 0.75f, c.g * 0.75f, c.b * 0.75f), Colour(c.r * 0.85f, c.g * 0.85f, c.b * 0.85f),
                             c};
    // The phase indexes the array unchecked, so it must be 0 to 2.
    drawer.fillRect(Point(0.0f, 0.0f), Point(w, h), tints[phase], 1.0f);
    // The 64-pixel tiles repeat every 128 units.
    const Point tileScale(w / 128.0f, h / 128.0f);
    drawer.drawTiledImage(L"Background2", Point(0.0f, 0.0f), Point(w, h), Point(0.0f, 0.0f), tileScale,
                          tints[(phase + 1) % 3], 1.0f);
    drawer.drawTiledImage(L"Background1", Point(0.0f, 0.0f), Point(w, h), Point(0.0f, 0.0f), tileScale,
                          tints[(phase + 2) % 3], 1.0f);
}

}

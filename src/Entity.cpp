/*
 * setPosition() places a disc at once, while setTarget() leaves update() to ease it there: at
 * speed 0.05 a gap of 100 shrinks by 5, then by 4.75.
 */
#include "Entity.h"

#include "HslToRgb.h"

#include <cmath>

Colour Entity::paletteColour(int i)
{
    Colour c;
    hslToRgb(static_cast<float>(i) / 8.0f, 0.6f, 0.7f, c.r, c.g, c.b);
    return c;
}

void Entity::setPosition(const Point& p)
{
    position = p;
    // Without this the next update() would ease back towards the old target.
    target = p;
}

void Entity::update()
{
    if (target.x == position.x && target.y == position.y)
        return;
    position.x += (target.x - position.x) * speed;
    position.y += (target.y - position.y) * speed;
    // The easing never arrives by itself: close enough is there.
    if (std::hypot(target.x - position.x, target.y - position.y) < 0.1f)
        position = target;
}

void Entity::draw(Drawer& drawer) const
{
    // 256 pixels x 0.25 is 64, hence the offset of 32.
    drawer.drawImage(L"BlobBig", Point(position.x - 32.0f, position.y - 32.0f), Point(0.25f, 0.25f), colour, alpha);
}

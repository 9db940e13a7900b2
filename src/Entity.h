#pragma once

#include "drawing/Drawer.h"

#include <memory>

// A moving disc: the player, the remote player, the entities and the remote entities. It eases
// towards its target by a fraction of the remaining distance each tick.
class Entity
{
public:
    // Sets both position and target.
    // Entity i's colour: HSL (i / 8, 0.6, 0.7).
    static Colour paletteColour(int i);

    void setPosition(const Point& p);
    void setTarget(const Point& p) { target = p; }
    void setColour(const Colour& c) { colour = c; }
    void setSpeed(float s) { speed = s; }
    void setAlpha(float a) { alpha = a; }

    void update();
    // A 64-unit disc centred on the position.
    void draw(Drawer& drawer) const;

    Point position;
    Point target;
    float speed = 0.05f;
    // HSL (0, 0.6, 0.7), computed as entity 0's colour is, so that the two compare equal.
    Colour colour = paletteColour(0);
    float alpha = 1.0f;
};

#pragma once

#include "drawing/Drawer.h"

// The tiled, tinted background of the title screen and the game: a fill and two tile layers in
// three shades of one colour (0.75, 0.85 and 1 times it), which rotate as the phase (0..2) moves on.
namespace Background
{
void draw(Drawer& drawer, const Colour& colour, int phase);
}

#pragma once

// Hue in turns (0 to 1), saturation and lightness 0 to 1; gives red, green and blue 0 to 1.
void hslToRgb(float h, float s, float l, float& red, float& green, float& blue);

/*
 * Converts a colour by reading one piecewise curve at three hues a third of a turn apart.
 */
#include "HslToRgb.h"

namespace
{
float hueToRgb(float p, float q, float t)
{
    if (t < 0.0f)
        t += 1.0f;
    if (t > 1.0f)
        t -= 1.0f;
    if (t < 0.16666667f)
        return p + (q - p) * 6.0f * t;
    if (t < 0.5f)
        return q;
    if (t < 0.6666667f)
        return p + (q - p) * (0.6666667f - t) * 6.0f;
    return p;
}
}

void hslToRgb(float h, float s, float l, float& red, float& green, float& blue)
{
    if (s == 0.0f)
    {
        red = green = blue = l;
        return;
    }
    // With h 0, s 1 and l 0.5, q is 1 and p is 0, giving red 1 and green and blue about 0.
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    red = hueToRgb(p, q, h + 0.33333334f);
    green = hueToRgb(p, q, h);
    blue = hueToRgb(p, q, h - 0.33333334f);
}

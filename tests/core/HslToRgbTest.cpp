/*
 * Checks hslToRgb() against a table of conversions in which hue, saturation, lightness and the
 * resulting colours all run from 0 to 1.
 */
#include "HslToRgb.h"

#include <gtest/gtest.h>

TEST(HslToRgb, Cases)
{
    struct Case
    {
        float h, s, l, r, g, b;
    };
    // Example with hue 0, saturation 0.6 and lightness 0.7: the spread is (1 - |2 * 0.7 - 1|) *
    // 0.6 = 0.36, so the components lie between 0.7 - 0.18 = 0.52 and 0.7 + 0.18 = 0.88.
    const Case cases[] = {
        {0.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f},
        {0.5f, 0.0f, 0.3f, 0.3f, 0.3f, 0.3f},
        {0.0f, 1.0f, 0.25f, 0.5f, 0.0f, 0.0f},
        {1.0f / 3.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.0f},
        {2.0f / 3.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f},
        {0.5f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f},
        {1.0f / 12.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.0f},  // orange: green on the rising ramp
        {0.0f, 0.6f, 0.7f, 0.88f, 0.52f, 0.52f},       // the game's first disc colour
        {0.125f, 0.6f, 0.7f, 0.88f, 0.79f, 0.52f},
        {0.75f, 1.0f, 0.75f, 0.75f, 0.5f, 1.0f},       // lightness above one half
    };
    for (const Case& c : cases)
    {
        // Starting at -1, outside the valid range, makes an output that is never written fail.
        float r = -1, g = -1, b = -1;
        hslToRgb(c.h, c.s, c.l, r, g, b);
        EXPECT_NEAR(r, c.r, 1e-5) << c.h << " " << c.s << " " << c.l;
        EXPECT_NEAR(g, c.g, 1e-5) << c.h << " " << c.s << " " << c.l;
        EXPECT_NEAR(b, c.b, 1e-5) << c.h << " " << c.s << " " << c.l;
    }
}

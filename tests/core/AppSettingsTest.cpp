#include "AppSettings.h"

#include <gtest/gtest.h>

TEST(AppSettings, DefaultsAndSettings)
{
    AppSettings settings;
    // The drawing area's 1280 by 720 and KeepRatio are held by the application's mouse mapping
    // tests; nothing else checks that the mouse starts free or the loading screen's colours.
    EXPECT_FALSE(settings.grabMouseOnStart);
    EXPECT_FLOAT_EQ(settings.litColour[1], 0.5f);
    EXPECT_FLOAT_EQ(settings.unlitColour[2], 1.0f);

    EXPECT_EQ(settings.getSetting(L"Listen Port"), L"");
    settings.handleParam(L"Listen Port", L"7000");
    settings.handleParam(L"Listen Port", L"8000");
    EXPECT_EQ(settings.getSetting(L"Listen Port"), L"7000");
}

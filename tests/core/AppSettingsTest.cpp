#include "AppSettings.h"

#include <gtest/gtest.h>

TEST(AppSettings, DefaultsAndSettings)
{
    AppSettings settings;
    EXPECT_EQ(settings.drawingAreaWidth, 1280);
    EXPECT_EQ(settings.drawingAreaHeight, 720);
    EXPECT_EQ(settings.aspectMode, 0);
    EXPECT_FALSE(settings.grabMouseOnStart);
    EXPECT_FLOAT_EQ(settings.litColour[1], 0.5f);
    EXPECT_FLOAT_EQ(settings.unlitColour[2], 1.0f);

    EXPECT_EQ(settings.getSetting(L"Listen Port"), L"");
    settings.handleParam(L"Listen Port", L"7000");
    settings.handleParam(L"Listen Port", L"8000");
    EXPECT_EQ(settings.getSetting(L"Listen Port"), L"7000");
}

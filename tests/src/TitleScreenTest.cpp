#include "GameFixture.h"

#include "HslToRgb.h"
#include "Random.h"
#include "TitleScreen.h"
#include "Tweener.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace GameFixture;

namespace
{
ThreeFloats expectedRandomColour(uint32_t counterBefore)
{
    setRandomSeed(counterBefore);
    ThreeFloats c;
    hslToRgb(randomFloat(), 0.6f, 0.7f, c.x, c.y, c.z);
    return c * 1.5f;
}
}

TEST(Tweener, LinearAndEasedSteps)
{
    ThreeFloats value;
    Tweener<ThreeFloats> linear(&value, ThreeFloats(0, 0, 0), ThreeFloats(1, 2, 4), 0.25f, 0.5f);
    value = ThreeFloats(9, 9, 9);
    linear.update(1.0f);  // still waiting: -0.5 + 0.25
    EXPECT_EQ(value, ThreeFloats(9, 9, 9));
    linear.update(1.0f);  // 0: the start
    EXPECT_EQ(value, ThreeFloats(0, 0, 0));
    linear.update(2.0f);  // 0.5
    EXPECT_EQ(value, ThreeFloats(0.5f, 1, 2));
    linear.update(10.0f);  // held at 1
    EXPECT_EQ(linear.progress, 1.0f);
    EXPECT_EQ(value, ThreeFloats(1, 2, 4));

    STweener<ThreeFloats> eased(&value, ThreeFloats(0, 0, 0), ThreeFloats(1, 1, 1), 0.25f);
    eased.update(1.0f);  // f = 0.5 - 0.5 cos(pi / 4)
    EXPECT_NEAR(value.x, 0.5f - 0.5f * std::cos(3.14159265f * 0.25f), 1e-6f);
    eased.update(1.0f);
    EXPECT_NEAR(value.y, 0.5f, 1e-6f);
}

TEST(TitleScreen, TweensTheTintFromColourToColourAndRotatesTheShades)
{
    FakeApplication app;
    const ThreeFloats first = expectedRandomColour(4242);
    const ThreeFloats firstEnd = expectedRandomColour(4243);
    setRandomSeed(4242);
    TitleScreen title(app, nullptr);
    EXPECT_EQ(title.getColour(), first);
    EXPECT_EQ(title.getTween().end, firstEnd);

    // Shades: the countdown starts at 1, then 30 ticks a phase.
    int ticks = 0;
    auto tick = [&] {
        title.update();
        ++ticks;
    };
    tick();
    EXPECT_EQ(title.getBackgroundPhase(), 1);
    while (ticks < 30)
        tick();
    EXPECT_EQ(title.getBackgroundPhase(), 1);
    tick();
    EXPECT_EQ(title.getBackgroundPhase(), 2);
    while (ticks < 61)
        tick();
    EXPECT_EQ(title.getBackgroundPhase(), 0);

    // The tween moves 0.01 a tick: after 100 ticks the colour is the end but for float rounding
    // (100 steps of 0.01f add up to just below 1), the next tick lands on it exactly, and the tick
    // after that starts the next tween from there towards a fresh colour.
    while (ticks < 100)
        tick();
    EXPECT_NEAR(title.getColour().x, firstEnd.x, 1e-6f);
    EXPECT_NEAR(title.getColour().y, firstEnd.y, 1e-6f);
    tick();
    EXPECT_EQ(title.getColour(), firstEnd);
    EXPECT_EQ(title.getTween().progress, 1.0f);
    tick();
    EXPECT_EQ(title.getTween().start, firstEnd);
    EXPECT_EQ(title.getTween().progress, 0.0f);
    const ThreeFloats secondEnd = title.getTween().end;
    EXPECT_FALSE(secondEnd == firstEnd);
    // Targets go through the same conversion as the start colour: a hue of the game's palette.
    ThreeFloats unscaled = secondEnd * (1.0f / 1.5f);
    const float lightness = (std::fmax(unscaled.x, std::fmax(unscaled.y, unscaled.z)) +
                             std::fmin(unscaled.x, std::fmin(unscaled.y, unscaled.z))) * 0.5f;
    EXPECT_NEAR(lightness, 0.7f, 1e-5f);
    // Halfway through the eased tween, the colour is the midpoint.
    while (ticks < 102 + 50)
        tick();
    EXPECT_NEAR(title.getColour().x, (firstEnd.x + secondEnd.x) * 0.5f, 1e-5f);
}

TEST(TitleScreen, DrawsTheBackgroundTitleAndPrompt)
{
    FakeApplication app;
    setRandomSeed(99);
    TitleScreen title(app, nullptr);
    title.update();  // phase 1
    auto drawer = std::make_shared<GameDrawer>();
    drawer->size[1] = 800.0f;  // a taller window: the prompt follows the bottom
    drawer->beginFrame();
    title.draw(drawer, 0.0f);
    const ThreeFloats c = title.getColour();
    const auto& draws = drawer->draws;
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_FLOAT_EQ(draws[0].colour.r, c.x * 0.85f);
    EXPECT_EQ(draws[0].scale.y, 800.0f);
    EXPECT_EQ(draws[1].name, L"Background2");
    EXPECT_FLOAT_EQ(draws[1].colour.r, c.x);
    EXPECT_FLOAT_EQ(draws[1].scale.y, 800.0f / 128.0f);
    EXPECT_EQ(draws[2].name, L"Background1");
    EXPECT_FLOAT_EQ(draws[2].colour.r, c.x * 0.75f);
    EXPECT_EQ(draws[3].kind, L"drawCachedText");
    EXPECT_EQ(draws[3].name, L"Blimmer");
    EXPECT_EQ(draws[3].font, L"BigFont");
    EXPECT_EQ(draws[3].position.y, 160.0f);
    EXPECT_EQ(draws[3].maxWidth, 1280.0f);
    EXPECT_EQ(draws[3].justification, 1);
    EXPECT_FLOAT_EQ(draws[3].colour.g, c.y * 0.6f);
    EXPECT_EQ(draws[4].name, L"(click to start)");
    EXPECT_EQ(draws[4].font, L"MedFont");
    EXPECT_EQ(draws[4].position.y, 740.0f);
}

TEST(TitleScreen, AnyClickStartsTheGameAndEscapeQuits)
{
    FakeApplication app;
    {
        TitleScreen title(app, nullptr);
        title.keyDown(L"Action", L"Space", 0);
        EXPECT_EQ(app.quits, 0);
        title.keyDown(L"Escape", L"Escape", 0);
        EXPECT_EQ(app.quits, 1);
    }
    for (int button : {1, 2, 3})
    {
        TitleScreen title(app, nullptr);
        title.mouseDown(button, Point(5.0f, 700.0f));
    }
    EXPECT_EQ(app.changes, (std::vector<std::wstring>(3, L"GamePlayState")));
}

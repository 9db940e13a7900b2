/*
 * Drifts one colour through a chain of random ones and draws the title and the prompt over a
 * background tinted with it. The constructor sets up the first tween, which writes straight into
 * colour; update moves it on or starts the next one, and draw only reads the result. A click hands
 * over to the game state.
 */
#include "TitleScreen.h"

#include "Background.h"
#include "HslToRgb.h"
#include "Random.h"

TitleScreen::TitleScreen(Application& application, std::shared_ptr<Sounder> sounder)
    : GameState(application, std::move(sounder)), colour(randomColour())
{
    // The first end is drawn after the start colour, as the fields are made in that order.
    const ThreeFloats end = randomColour();
    tween = STweener<ThreeFloats>(&colour, colour, end, 0.01f, 0.0f);
}

ThreeFloats TitleScreen::randomColour()
{
    ThreeFloats c;
    hslToRgb(randomFloat(), 0.6f, 0.7f, c.x, c.y, c.z);
    return c * 1.5f;
}

void TitleScreen::update()
{
    // The countdown starts at 1, so the first update moves the phase from 0 to 1, and then every
    // 30th does.
    if (--phaseCountdown == 0)
    {
        phaseCountdown = 30;
        backgroundPhase = (backgroundPhase + 1) % 3;
    }
    // The next tween starts from the colour just reached, so the tint never jumps.
    if (tween.progress < 1.0f)
        tween.update(1.0f);
    else
        tween.restart(colour, randomColour());
}

void TitleScreen::draw(const std::shared_ptr<Drawer>& drawer, float)
{
    const float* size = drawer->getSize();
    const Colour c(colour.x, colour.y, colour.z);
    Background::draw(*drawer, c, backgroundPhase);
    const Colour text(c.r * 0.6f, c.g * 0.6f, c.b * 0.6f);
    drawer->drawCachedText(L"Blimmer", L"BigFont", titleLayout, Point(0.0f, 160.0f), size[0], 1, 1.0f, text, 1.0f);
    drawer->drawCachedText(L"(click to start)", L"MedFont", promptLayout, Point(0.0f, size[1] - 60.0f), size[0], 1,
                           1.0f, text, 1.0f);
}

void TitleScreen::keyDown(const std::wstring& action, const std::wstring&, int)
{
    if (action == L"Escape")
        quit();
}

void TitleScreen::mouseDown(int, const Point&)
{
    // Destroys this state: nothing may follow.
    changeState(L"GamePlayState");
}

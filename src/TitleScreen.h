#pragma once

#include "GameState.h"
#include "STweener.h"
#include "ThreeFloats.h"
#include "drawing/TextLayout.h"

// The start state: the game's name and "(click to start)" over the game's tiled background,
// whose tint drifts from one colour to the next. A click starts the game; Escape quits.
class TitleScreen : public GameState
{
public:
    TitleScreen(Application& application, std::shared_ptr<Sounder> sounder);

    void update() override;
    void draw(const std::shared_ptr<Drawer>& drawer, float interpolation) override;
    void keyDown(const std::wstring& action, const std::wstring& keyName, int modifiers) override;
    void mouseDown(int button, const Point& position) override;
    std::wstring getName() override { return L"TitleScreen"; }

    const ThreeFloats& getColour() const { return colour; }
    const STweener<ThreeFloats>& getTween() const { return tween; }
    int getBackgroundPhase() const { return backgroundPhase; }

    // HSL (r, 0.6, 0.7) for a fresh random r, times 1.5: the start colour and every tween's end.
    static ThreeFloats randomColour();

private:
    ThreeFloats colour;
    STweener<ThreeFloats> tween;
    int backgroundPhase = 0;
    int phaseCountdown = 1;
    TextLayout titleLayout;
    TextLayout promptLayout;
};

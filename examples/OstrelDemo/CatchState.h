#pragma once

#include "GameState.h"

#include <string>

class BeepSounder;

// The game: click the red square to score; it jumps somewhere else. Escape quits. The pointer is
// hidden by the application, so the state draws its own.
class CatchState : public GameState
{
public:
    static constexpr const wchar_t* stateName = L"CatchState";
    static constexpr const wchar_t* fontName = L"ScoreFont";

    CatchState(Application& application, std::shared_ptr<Sounder> sounder);

    void draw(const std::shared_ptr<Drawer>& drawer, float interpolation) override;
    void keyDown(const std::wstring& action, const std::wstring& keyName, int modifiers) override;
    void mouseDown(int button, const Point& position) override;
    void mouseMove(const Point& position) override;
    std::wstring getName() override { return stateName; }

private:
    std::shared_ptr<BeepSounder> beeper;
    Point target{96.0f, 8.0f};
    Point pointer{-100.0f, -100.0f};
    int score = 0;
    bool firstFrame = true;
};

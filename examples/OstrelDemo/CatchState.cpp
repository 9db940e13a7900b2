/*
 * Turns mouse events into game state and paints that state on request. The handlers update the
 * pointer, the score and the target square, and draw reads those fields, so an event shows from
 * the next draw on. The first draw also logs one pixel read back from the renderer.
 */
#include "CatchState.h"

#include "BeepSounder.h"
#include "Random.h"
#include "helper/DebugFile.h"

#include <vector>

namespace
{
constexpr float targetSize = 64.0f;
const Colour background(0.0f, 0.2f, 0.4f);
}

// The cast leaves beeper null when the sounder is null or of another type; mouseDown then scores
// without a sound.
CatchState::CatchState(Application& application, std::shared_ptr<Sounder> sounder)
    : GameState(application, sounder), beeper(std::dynamic_pointer_cast<BeepSounder>(sounder))
{
}

void CatchState::draw(const std::shared_ptr<Drawer>& drawer, float)
{
    const float* area = drawer->getSize();
    drawer->fillRect(Point(0.0f, 0.0f), Point(area[0], area[1]), background, 1.0f);
    drawer->fillRect(target, Point(targetSize, targetSize), Colour(1.0f, 0.2f, 0.2f), 1.0f);
    drawer->fillRect(Point(pointer.x - 4.0f, pointer.y - 4.0f), Point(8.0f, 8.0f), Colour(1.0f, 1.0f, 1.0f), 1.0f);
    drawer->drawText(L"Score " + std::to_wstring(score), fontName, Point(area[0] - 240.0f, 16.0f), 220.0f, 2, 1.0f,
                     Colour(1.0f, 1.0f, 1.0f), 1.0f);

    if (firstFrame)
    {
        // What the renderer put in the window, read back: its centre shows the background.
        firstFrame = false;
        std::vector<unsigned char> pixels;
        drawer->grabFrame(pixels);
        const size_t width = static_cast<size_t>(drawer->getWindowSize()[0]);
        const size_t height = static_cast<size_t>(drawer->getWindowSize()[1]);
        // Three bytes per pixel, row after row: a window of 800 by 600 gives (300 * 800 + 400) * 3
        // = 721200.
        const size_t centre = ((height / 2) * width + width / 2) * 3;
        if (pixels.size() >= width * height * 3)
            DEBUG_LOG("OstrelDemo: First frame drawn; centre pixel " << int(pixels[centre]) << " "
                                                                       << int(pixels[centre + 1]) << " "
                                                                       << int(pixels[centre + 2]));
    }
}

void CatchState::keyDown(const std::wstring& action, const std::wstring&, int)
{
    if (action == L"Quit")
        quit();
}

void CatchState::mouseDown(int, const Point& position)
{
    // The left and top edges count as inside, the right and bottom ones do not: at the starting
    // position x hits from 96 to just under 160.
    const bool hit = position.x >= target.x && position.x < target.x + targetSize && position.y >= target.y &&
                     position.y < target.y + targetSize;
    if (hit)
    {
        ++score;
        if (beeper)
            beeper->beep();
        const float* area = getDrawingAreaSize();
        // Taking the square's size off the range leaves room for it: in a width of 800, a factor
        // of 0.5 gives x = 368.
        target = Point(randomFloat() * (area[0] - targetSize), randomFloat() * (area[1] - targetSize));
    }
    DEBUG_LOG("OstrelDemo: Click at " << int(position.x) << "," << int(position.y) << (hit ? " hit" : " missed")
                                      << "; score " << score);
}

void CatchState::mouseMove(const Point& position)
{
    pointer = position;
}

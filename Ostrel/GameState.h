#pragma once

#include "drawing/Drawer.h"

#include <memory>
#include <string>

class Application;
class ResourceLists;
class Sounder;

// One screen of game flow. Receives input as actions, time as update() at 60 ticks per second
// and draws the frame. A state may be destroyed inside any of its own operations by a state
// change: after calling changeState it must not touch its members, and a state that starts
// threads must stop them in its destructor. Main thread only.
class GameState
{
public:
    // Modifier numbers of the key operations.
    enum Modifiers
    {
        NoModifier = 0,
        Ctrl = 1,
        Shift = 2,
        Alt = 3,
        Meta = 4
    };

    // The base ignores the sounder; states that play sound keep it.
    GameState(Application& application, std::shared_ptr<Sounder> sounder);
    virtual ~GameState() = default;

    GameState(const GameState&) = delete;
    GameState& operator=(const GameState&) = delete;

    virtual void update() {}
    // The drawer must not be kept beyond the call.
    virtual void draw(const std::shared_ptr<Drawer>& drawer, float interpolation) = 0;
    // action is "" when no action is mapped to the control.
    virtual void keyDown(const std::wstring& action, const std::wstring& keyName, int modifiers) {}
    virtual void keyUp(const std::wstring& action, const std::wstring& keyName, int modifiers) {}
    // SDL's button numbers (1 left, 2 middle, 3 right); positions in drawing-area units.
    virtual void mouseDown(int button, const Point& position) {}
    virtual void mouseUp(int button, const Point& position) {}
    virtual void mouseMove(const Point& position) {}
    virtual void mouseWheel(bool up) {}
    virtual void joystickAxis(const std::wstring& action, float value, unsigned int joystick, unsigned int axis) {}
    virtual std::wstring getName() = 0;

protected:
    void changeState(const std::wstring& name);
    void quit();
    ResourceLists& getResourceLists();
    const float* getDrawingAreaSize();

    Application* app;
};

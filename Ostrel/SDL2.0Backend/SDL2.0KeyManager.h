#pragma once

#include "KeyManager.h"

#include <SDL.h>

// Names SDL's keys, modifiers and joystick controls for the key manager; called by the
// application's event dispatch.
class SDL2_0KeyManager : public KeyManager
{
public:
    // The key's name, or "" for keys without one (modifiers, locks and the like).
    static std::wstring getKeyName(SDL_Keycode keyCode);
    // 4 Meta, 3 Alt, 2 Shift, 1 Ctrl, 0 none; the first held in that order.
    static int getModifiers(Uint16 modifierBits);
    // The key's name with one modifier prefix ("Meta-", "Alt-", "Shift-", "Ctrl-", in that priority).
    static std::wstring getPrefixedKeyName(const SDL_Keysym& keysym);

    static std::wstring getJoystickButtonName(const SDL_JoyButtonEvent& event);
    static std::wstring getJoystickHatName(const SDL_JoyHatEvent& event);
    static std::wstring getJoystickAxisName(const SDL_JoyAxisEvent& event);

    void getActionsForKeyEvent(const SDL_Keysym& keysym, std::vector<std::wstring>& out) const;
    void getActionsForJoystickButton(const SDL_JoyButtonEvent& event, std::vector<std::wstring>& out) const;
    void getActionsForJoystickHat(const SDL_JoyHatEvent& event, std::vector<std::wstring>& out) const;
    void getActionsForJoystickAxis(const SDL_JoyAxisEvent& event, std::vector<std::wstring>& out) const;
};

/*
 * Turns SDL key and joystick events into text names and looks up actions by those names through
 * getActionsForKey. A key's name gets at most one modifier prefix; a joystick name starts with the
 * joystick's number, followed by the control. The naming functions are static and keep no state,
 * so equal events give equal names. The spellings are the lookup keys: changing one stops it
 * matching bindings that use the old spelling.
 */
#include "SDL2.0Backend/SDL2.0KeyManager.h"

#include <cstring>

std::wstring SDL2_0KeyManager::getKeyName(SDL_Keycode keyCode)
{
    // Printable keys are named by their character; the percent sign has no name.
    static const char printable[] = "!\"#$&'()*+,-./0123456789:;<=>?@[\\]^_`abcdefghijklmnopqrstuvwxyz";
    // Both bounds are needed. strchr also finds the terminating zero, so key code 0 would match,
    // and codes above 127 lose their high bits in the cast: SDLK_F1 would turn into a colon.
    if (keyCode > 0 && keyCode < 128 && std::strchr(printable, static_cast<char>(keyCode)))
        return std::wstring(1, static_cast<wchar_t>(keyCode));
    if (keyCode >= SDLK_F1 && keyCode <= SDLK_F12)
        return L"F" + std::to_wstring(keyCode - SDLK_F1 + 1);
    // SDL does not number F13 directly after F12, hence the separate range; SDLK_F14 gives 1 + 13
    // = 14.
    if (keyCode >= SDLK_F13 && keyCode <= SDLK_F15)
        return L"F" + std::to_wstring(keyCode - SDLK_F13 + 13);
    // SDL places the keypad's 0 after its 9, so it cannot join this range and is named in the
    // switch.
    if (keyCode >= SDLK_KP_1 && keyCode <= SDLK_KP_9)
        return L"NumPad" + std::to_wstring(keyCode - SDLK_KP_1 + 1);
    switch (keyCode)
    {
    case SDLK_BACKSPACE: return L"Backspace";
    case SDLK_TAB: return L"Tab";
    case SDLK_RETURN: return L"Return";
    case SDLK_ESCAPE: return L"Escape";
    case SDLK_SPACE: return L"Space";
    case SDLK_DELETE: return L"Delete";
    case SDLK_PRINTSCREEN: return L"PrintScreen";
    case SDLK_PAUSE: return L"Pause";
    case SDLK_INSERT: return L"Insert";
    case SDLK_HOME: return L"Home";
    case SDLK_PAGEUP: return L"PageUp";
    case SDLK_END: return L"End";
    case SDLK_PAGEDOWN: return L"PageDown";
    case SDLK_RIGHT: return L"CursorRight";
    case SDLK_LEFT: return L"CursorLeft";
    case SDLK_DOWN: return L"CursorDown";
    case SDLK_UP: return L"CursorUp";
    case SDLK_KP_DIVIDE: return L"NumPad/";
    case SDLK_KP_MULTIPLY: return L"NumPad*";
    case SDLK_KP_MINUS: return L"NumPad-";
    case SDLK_KP_PLUS: return L"NumPad+";
    case SDLK_KP_ENTER: return L"NumPadEnter";
    case SDLK_KP_0: return L"NumPad0";
    case SDLK_KP_PERIOD: return L"NumPad.";
    case SDLK_KP_EQUALS: return L"NumPad=";
    case SDLK_HELP: return L"Help";
    case SDLK_CLEAR: return L"Clear";
    default: return std::wstring();
    }
}

int SDL2_0KeyManager::getModifiers(Uint16 modifierBits)
{
    // Each of these masks covers the left and the right key of its kind.
    if (modifierBits & KMOD_GUI)
        return 4;
    if (modifierBits & KMOD_ALT)
        return 3;
    if (modifierBits & KMOD_SHIFT)
        return 2;
    if (modifierBits & KMOD_CTRL)
        return 1;
    return 0;
}

std::wstring SDL2_0KeyManager::getPrefixedKeyName(const SDL_Keysym& keysym)
{
    // The order must match the numbers from getModifiers. Ctrl and Shift held with the A key give
    // "Shift-a"; a key without a name yields the prefix alone.
    static const wchar_t* const prefixes[] = {L"", L"Ctrl-", L"Shift-", L"Alt-", L"Meta-"};
    return prefixes[getModifiers(keysym.mod)] + getKeyName(keysym.sym);
}

std::wstring SDL2_0KeyManager::getJoystickButtonName(const SDL_JoyButtonEvent& event)
{
    return L"Joy" + std::to_wstring(event.which) + L"Button" + std::to_wstring(event.button);
}

std::wstring SDL2_0KeyManager::getJoystickHatName(const SDL_JoyHatEvent& event)
{
    std::wstring name = L"Joy" + std::to_wstring(event.which) + L"Hat" + std::to_wstring(event.hat);
    // Diagonals join both words, vertical first, as in "Joy0Hat0UpRight"; a centred hat adds no
    // direction and gives "Joy0Hat0".
    if (event.value & SDL_HAT_UP)
        name += L"Up";
    else if (event.value & SDL_HAT_DOWN)
        name += L"Down";
    if (event.value & SDL_HAT_LEFT)
        name += L"Left";
    else if (event.value & SDL_HAT_RIGHT)
        name += L"Right";
    return name;
}

std::wstring SDL2_0KeyManager::getJoystickAxisName(const SDL_JoyAxisEvent& event)
{
    // The row is the axis number and the column the side: low, centre, high. Axis 1 of joystick 0
    // at -9000 gives "Joy0Up", at 8191 "Joy0Centre".
    static const wchar_t* const words[5][3] = {{L"Left", L"Centre", L"Right"},
                                               {L"Up", L"Centre", L"Down"},
                                               {L"TriggerLeft", L"TriggerCentre", L"TriggerRight"},
                                               {L"Left2", L"Centre2", L"Right2"},
                                               {L"Up2", L"Centre2", L"Down2"}};
    std::wstring name = L"Joy" + std::to_wstring(event.which);
    if (event.axis < 5)
    {
        // A stick at rest reads near 0 and rarely exactly 0, so a quarter of the range either side
        // of the centre counts as the centre; only a deliberate push names a direction.
        constexpr int deadZone = 8192;
        const int side = event.value <= -deadZone ? 0 : (event.value >= deadZone ? 2 : 1);
        name += words[event.axis][side];
    }
    // Axes numbered 5 and above add no word, leaving just "Joy0" for joystick 0.
    return name;
}

void SDL2_0KeyManager::getActionsForKeyEvent(const SDL_Keysym& keysym, std::vector<std::wstring>& out) const
{
    // Only the prefixed name is looked up: A with Ctrl held asks for "Ctrl-a", not for "a".
    getActionsForKey(getPrefixedKeyName(keysym), out);
}

void SDL2_0KeyManager::getActionsForJoystickButton(const SDL_JoyButtonEvent& event, std::vector<std::wstring>& out) const
{
    getActionsForKey(getJoystickButtonName(event), out);
}

void SDL2_0KeyManager::getActionsForJoystickHat(const SDL_JoyHatEvent& event, std::vector<std::wstring>& out) const
{
    getActionsForKey(getJoystickHatName(event), out);
}

void SDL2_0KeyManager::getActionsForJoystickAxis(const SDL_JoyAxisEvent& event, std::vector<std::wstring>& out) const
{
    // The centre position is looked up like a direction, so a stick's return to rest can have
    // actions of its own.
    getActionsForKey(getJoystickAxisName(event), out);
}

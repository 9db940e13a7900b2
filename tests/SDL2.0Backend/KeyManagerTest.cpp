/*
 * Checks how the key manager turns keys and joystick input into control names, maps these to
 * actions and keeps the mappings in keyconfig.txt. The file tests follow the manager's life: a
 * file is put in place before it is built, defaults are added, actions are looked up, and its
 * destruction saves the mappings if there was no file. Inner blocks therefore end the manager
 * before the file is examined, while the TempConfigHome around them lives on. The naming functions
 * are static and are tested without a manager, then once more through lookups.
 */
#include "TestSupport.h"

#include "SDL2.0Backend/SDL2.0KeyManager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace TestSupport;

namespace
{
// The UTF-8 byte order mark. The manager is expected to put it at the head of the file it writes,
// and the files made here carry it too.
const std::string bom = "\xEF\xBB\xBF";

std::string keyConfigPath(const TempConfigHome& home) { return home.path() + "/Blimmer/keyconfig.txt"; }

void writeKeyConfig(const TempConfigHome& home, const std::string& text)
{
    // The result is ignored because the folder may exist already; writing the file then works just
    // the same.
    mkdir((home.path() + "/Blimmer").c_str(), 0700);
    writeFile(keyConfigPath(home), bom + text);
}

// The game's default mappings, in its order.
void addGameDefaults(KeyManager& keys)
{
    keys.addKeyMapping(L"P1Up", L"CursorUp", true);
    keys.addKeyMapping(L"P1Left", L"CursorLeft", true);
    keys.addKeyMapping(L"P1Right", L"CursorRight", true);
    keys.addKeyMapping(L"P1Down", L"CursorDown", true);
    keys.addKeyMapping(L"Escape", L"Escape", true);
    keys.addKeyMapping(L"Action", L"Space", true);
    // A second default for Action. The Space mapping added just before must not count as
    // configuration, or this one would be refused.
    keys.addKeyMapping(L"Action", L"z", true);
}

using Actions = std::vector<std::wstring>;

Actions actionsFor(const KeyManager& keys, const std::wstring& control)
{
    // The old entry proves that a lookup replaces the contents of the list. If it merely appended,
    // the comparisons would fail, even those that expect no action.
    Actions out{L"stale"};
    keys.getActionsForKey(control, out);
    return out;
}

// Builds the part of a key event that the tests vary; the remaining fields are zero.
SDL_Keysym keysym(SDL_Keycode sym, Uint16 mod)
{
    SDL_Keysym key{};
    key.sym = sym;
    key.mod = mod;
    return key;
}
}

TEST(KeyManager, FirstRunWritesTheDefaultsInMapOrder)
{
    TempConfigHome home;
    {
        SDL2_0KeyManager keys;
        addGameDefaults(keys);
        EXPECT_EQ(actionsFor(keys, L"z"), Actions{L"Action"});
        EXPECT_FALSE(fileExists(keyConfigPath(home)));  // written at exit
    }
    // The lines are sorted by control, not by action or by order of adding: P1Up was added first
    // but comes fourth, because CursorUp follows CursorDown, CursorLeft and CursorRight. Capitals
    // sort before small letters, which puts z last.
    EXPECT_EQ(readFile(keyConfigPath(home)), bom +
                                                 "P1Down CursorDown\nP1Left CursorLeft\nP1Right CursorRight\n"
                                                 "P1Up CursorUp\nEscape Escape\nAction Space\nAction z\n");
    // The written file is read back as it was, and not written again.
    writeFile(keyConfigPath(home), bom + "Escape Escape\n");
    {
        SDL2_0KeyManager keys;
        addGameDefaults(keys);
        // An action the file does not mention keeps all of its default keys.
        EXPECT_EQ(actionsFor(keys, L"Space"), Actions{L"Action"});
        EXPECT_EQ(actionsFor(keys, L"z"), Actions{L"Action"});
    }
    // The manager held the other defaults in memory as well, so a save at exit would have added
    // lines here.
    EXPECT_EQ(readFile(keyConfigPath(home)), bom + "Escape Escape\n");
}

TEST(KeyManager, AFileThatMapsOnlyActionKeepsTheOtherDefaults)
{
    TempConfigHome home;
    writeKeyConfig(home, "Action Return\n");
    {
        SDL2_0KeyManager keys;
        addGameDefaults(keys);
        EXPECT_EQ(actionsFor(keys, L"Return"), Actions{L"Action"});
        // One line for Action in the file drops both of its defaults, Space and z. They are not
        // merged with Return, so a user can free a key by mapping the action elsewhere.
        EXPECT_EQ(actionsFor(keys, L"Space"), Actions{});
        EXPECT_EQ(actionsFor(keys, L"z"), Actions{});
        EXPECT_EQ(actionsFor(keys, L"Escape"), Actions{L"Escape"});
        EXPECT_EQ(actionsFor(keys, L"CursorUp"), Actions{L"P1Up"});
        // Without onlyIfUnconfigured a mapping is always added.
        keys.addKeyMapping(L"Action", L"x", false);
        EXPECT_EQ(actionsFor(keys, L"x"), Actions{L"Action"});
    }
    // The mapping of x was added without the condition, yet it lasts for this run alone, as an
    // existing file is left as it is.
    EXPECT_EQ(readFile(keyConfigPath(home)), bom + "Action Return\n");
}

TEST(KeyManager, FileReadingRules)
{
    TempConfigHome home;
    writeKeyConfig(home, "Fire Joy0Button1\r\n"     // CR LF accepted
                         "Jump Joy0Button1\n"       // a control mapped twice: both, in file order
                         "Long " + std::string(16384, 'k') + "\n"  // too long: skipped, reading goes on
                         "Menu Left Bracket\n"      // control names may hold spaces
                         "Lonely\n"                 // no space: action and control are the whole line
                         "Fire x");                 // last line without newline counts too
    SDL2_0KeyManager keys;
    // Finding Fire here also shows that the carriage return was removed; otherwise its control
    // would be Joy0Button1 with one more character at the end.
    EXPECT_EQ(actionsFor(keys, L"Joy0Button1"), (Actions{L"Fire", L"Jump"}));
    // The line is split at its first space, so Menu is the action and the rest, with its own
    // space, is the control.
    EXPECT_EQ(actionsFor(keys, L"Left Bracket"), Actions{L"Menu"});
    EXPECT_EQ(actionsFor(keys, L"Lonely"), Actions{L"Lonely"});
    EXPECT_EQ(actionsFor(keys, L"x"), Actions{L"Fire"});
    // With the action and the space the line is 5 + 16384 = 16389 characters long. It is dropped
    // whole, not cut to a shorter control name.
    EXPECT_EQ(actionsFor(keys, std::wstring(16384, L'k')), Actions{});
    EXPECT_EQ(actionsFor(keys, L"joy0button1"), Actions{});  // case-sensitive
}

TEST(KeyManager, UnreadableFileCountsAsReadAndIsNotWritten)
{
    // A folder or a FIFO where the file should be; the FIFO must not make the start wait.
    struct Case
    {
        // Creates the obstacle at the path and returns 0 on success, as mkdir and mkfifo do.
        int (*make)(const char* path);
        // Tells from the file mode whether the same kind of obstacle is still there.
        bool (*isIt)(mode_t mode);
    };
    const Case cases[] = {
        {[](const char* path) { return mkdir(path, 0700); }, [](mode_t mode) { return S_ISDIR(mode); }},
        {[](const char* path) { return mkfifo(path, 0600); }, [](mode_t mode) { return S_ISFIFO(mode); }},
    };
    for (const Case& c : cases)
    {
        TempConfigHome home;
        mkdir((home.path() + "/Blimmer").c_str(), 0700);
        ASSERT_EQ(c.make(keyConfigPath(home).c_str()), 0);
        {
            // A plain blocking open of a FIFO for reading waits until some process opens it for
            // writing. None does so here, so such an open would hang the test.
            SDL2_0KeyManager keys;
            addGameDefaults(keys);
            EXPECT_EQ(actionsFor(keys, L"z"), Actions{L"Action"});
        }
        struct stat info;
        // Looks after the manager is gone, when a save would have happened. Replacing the FIFO
        // with a regular file would change the mode, and stat does not open the FIFO, so it cannot
        // block.
        ASSERT_EQ(stat(keyConfigPath(home).c_str(), &info), 0);
        EXPECT_TRUE(c.isIt(info.st_mode));
    }
}

TEST(KeyManager, AFileTheUserWroteWhileTheGameRanIsKept)
{
    TempConfigHome home;
    {
        SDL2_0KeyManager keys;  // first run: no file at start
        addGameDefaults(keys);
        // Written while the manager holds unsaved defaults. Having found no file at the start is
        // thus not reason enough to write one at exit.
        writeKeyConfig(home, "Action Return\n");
    }
    EXPECT_EQ(readFile(keyConfigPath(home)), bom + "Action Return\n");
    // Nothing is left behind beside it.
    int entries = 0;
    if (DIR* folder = opendir((home.path() + "/Blimmer").c_str()))
    {
        // Skips names that begin with a dot, among them the folder's own two entries. The count is
        // 1 for keyconfig.txt alone, and it stays 0 if the folder cannot be opened, which fails
        // the check below.
        while (const dirent* entry = readdir(folder))
            entries += entry->d_name[0] != '.';
        closedir(folder);
    }
    EXPECT_EQ(entries, 1);
}

TEST(SDL2_0KeyManager, KeyTable)
{
    struct Case
    {
        SDL_Keycode code;
        std::wstring name;
    };
    // These names are what users write in keyconfig.txt, so changing one breaks existing files.
    // Keypad keys are kept apart from the main keys by a prefix: SDLK_SLASH gives "/" but
    // SDLK_KP_DIVIDE gives "NumPad/".
    const Case cases[] = {
        {SDLK_a, L"a"}, {SDLK_z, L"z"}, {SDLK_0, L"0"}, {SDLK_9, L"9"}, {SDLK_EXCLAIM, L"!"},
        {SDLK_QUOTEDBL, L"\""}, {SDLK_HASH, L"#"}, {SDLK_DOLLAR, L"$"}, {SDLK_AMPERSAND, L"&"},
        {SDLK_QUOTE, L"'"}, {SDLK_LEFTPAREN, L"("}, {SDLK_ASTERISK, L"*"}, {SDLK_PLUS, L"+"},
        {SDLK_COMMA, L","}, {SDLK_MINUS, L"-"}, {SDLK_PERIOD, L"."}, {SDLK_SLASH, L"/"},
        {SDLK_COLON, L":"}, {SDLK_SEMICOLON, L";"}, {SDLK_LESS, L"<"}, {SDLK_EQUALS, L"="},
        {SDLK_GREATER, L">"}, {SDLK_QUESTION, L"?"}, {SDLK_AT, L"@"}, {SDLK_LEFTBRACKET, L"["},
        {SDLK_BACKSLASH, L"\\"}, {SDLK_RIGHTBRACKET, L"]"}, {SDLK_CARET, L"^"},
        {SDLK_UNDERSCORE, L"_"}, {SDLK_BACKQUOTE, L"`"}, {SDLK_PERCENT, L""},
        {SDLK_BACKSPACE, L"Backspace"}, {SDLK_TAB, L"Tab"}, {SDLK_RETURN, L"Return"},
        {SDLK_ESCAPE, L"Escape"}, {SDLK_SPACE, L"Space"}, {SDLK_DELETE, L"Delete"},
        {SDLK_F1, L"F1"}, {SDLK_F12, L"F12"}, {SDLK_F13, L"F13"}, {SDLK_F15, L"F15"}, {SDLK_F16, L""},
        {SDLK_PRINTSCREEN, L"PrintScreen"}, {SDLK_PAUSE, L"Pause"}, {SDLK_INSERT, L"Insert"},
        {SDLK_HOME, L"Home"}, {SDLK_PAGEUP, L"PageUp"}, {SDLK_END, L"End"}, {SDLK_PAGEDOWN, L"PageDown"},
        {SDLK_RIGHT, L"CursorRight"}, {SDLK_LEFT, L"CursorLeft"}, {SDLK_DOWN, L"CursorDown"},
        {SDLK_UP, L"CursorUp"}, {SDLK_KP_DIVIDE, L"NumPad/"}, {SDLK_KP_MULTIPLY, L"NumPad*"},
        {SDLK_KP_MINUS, L"NumPad-"}, {SDLK_KP_PLUS, L"NumPad+"}, {SDLK_KP_ENTER, L"NumPadEnter"},
        {SDLK_KP_1, L"NumPad1"}, {SDLK_KP_9, L"NumPad9"}, {SDLK_KP_0, L"NumPad0"},
        {SDLK_KP_PERIOD, L"NumPad."}, {SDLK_KP_EQUALS, L"NumPad="}, {SDLK_HELP, L"Help"},
        {SDLK_CLEAR, L"Clear"}, {SDLK_LSHIFT, L""}, {SDLK_RCTRL, L""}, {SDLK_LALT, L""},
        {SDLK_LGUI, L""}, {SDLK_CAPSLOCK, L""}, {SDLK_NUMLOCKCLEAR, L""}, {SDLK_SCROLLLOCK, L""},
        {SDLK_KP_COMMA, L""}, {SDLK_UNKNOWN, L""}, {'A', L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SDL2_0KeyManager::getKeyName(c.code), c.name) << "key code " << c.code;
}

TEST(SDL2_0KeyManager, ModifierPriorityAndPrefixes)
{
    struct Case
    {
        Uint16 mod;
        int number;
        std::wstring control;
    };
    // A control carries at most one prefix, that of the held modifier with the highest number.
    // Alt, Shift and Ctrl together give 3 and "Alt-z", without a trace of the other two. Left and
    // right keys count alike.
    const Case cases[] = {
        {KMOD_NONE, 0, L"z"},
        {KMOD_LCTRL, 1, L"Ctrl-z"},
        {KMOD_RCTRL, 1, L"Ctrl-z"},
        {KMOD_LSHIFT | KMOD_LCTRL, 2, L"Shift-z"},
        {KMOD_RALT | KMOD_LSHIFT | KMOD_LCTRL, 3, L"Alt-z"},
        {KMOD_RGUI | KMOD_LALT, 4, L"Meta-z"},
        {KMOD_NUM | KMOD_CAPS, 0, L"z"},  // locks are no modifiers
    };
    TempConfigHome home;
    writeKeyConfig(home, "Undo Ctrl-z\nRedo Shift-z\nPlain z\nMenu Alt-z\nSuper Meta-z\n");
    SDL2_0KeyManager keys;
    for (const Case& c : cases)
    {
        EXPECT_EQ(SDL2_0KeyManager::getModifiers(c.mod), c.number) << c.mod;
        EXPECT_EQ(SDL2_0KeyManager::getPrefixedKeyName(keysym(SDLK_z, c.mod)), c.control) << c.mod;
    }
    Actions out;
    keys.getActionsForKeyEvent(keysym(SDLK_z, KMOD_LCTRL), out);
    EXPECT_EQ(out, Actions{L"Undo"});
    // Ctrl and Shift together become "Shift-z", so this finds Redo and not Undo. The list still
    // holds Undo from the previous call, which must be cleared.
    keys.getActionsForKeyEvent(keysym(SDLK_z, KMOD_LCTRL | KMOD_RSHIFT), out);
    EXPECT_EQ(out, Actions{L"Redo"});
    keys.getActionsForKeyEvent(keysym(SDLK_z, KMOD_NONE), out);
    EXPECT_EQ(out, Actions{L"Plain"});
}

TEST(SDL2_0KeyManager, JoystickNames)
{
    SDL_JoyButtonEvent button{};
    button.which = 1;
    button.button = 3;
    // Both numbers are taken from the event as they are, counted from 0.
    EXPECT_EQ(SDL2_0KeyManager::getJoystickButtonName(button), L"Joy1Button3");

    struct HatCase
    {
        Uint8 value;
        std::wstring name;
    };
    // SDL gives diagonals as two combined direction bits. The name puts the vertical part first,
    // so left and up become "UpLeft", and a centred hat has just the bare name.
    const HatCase hats[] = {
        {SDL_HAT_LEFTUP, L"Joy0Hat0UpLeft"}, {SDL_HAT_CENTERED, L"Joy0Hat0"}, {SDL_HAT_UP, L"Joy0Hat0Up"},
        {SDL_HAT_RIGHTDOWN, L"Joy0Hat0DownRight"}, {SDL_HAT_LEFT, L"Joy0Hat0Left"},
    };
    for (const HatCase& c : hats)
    {
        // Zeroed, so joystick and hat number are both 0, as the expected names say.
        SDL_JoyHatEvent hat{};
        hat.value = c.value;
        EXPECT_EQ(SDL2_0KeyManager::getJoystickHatName(hat), c.name);
    }

    struct AxisCase
    {
        Uint8 axis;
        Sint16 value;
        std::wstring name;
    };
    // The names turn at 128, not at 0: on axis 0 a value of 0 gives Left, 128 Centre and 32767
    // Right. Axes 3 and 4 add a 2 to the direction and share the name Joy2Centre2, while axis 5
    // gets no direction.
    const AxisCase axes[] = {
        {0, -32768, L"Joy2Left"}, {0, 128, L"Joy2Centre"}, {0, 32767, L"Joy2Right"}, {0, 0, L"Joy2Left"},
        {1, -5, L"Joy2Up"}, {1, 129, L"Joy2Down"}, {2, 0, L"Joy2TriggerLeft"}, {2, 128, L"Joy2TriggerCentre"},
        {2, 300, L"Joy2TriggerRight"}, {3, 1000, L"Joy2Right2"}, {3, 128, L"Joy2Centre2"},
        {4, -1000, L"Joy2Up2"}, {4, 128, L"Joy2Centre2"}, {4, 1000, L"Joy2Down2"}, {5, 1000, L"Joy2"},
    };
    for (const AxisCase& c : axes)
    {
        SDL_JoyAxisEvent axis{};
        axis.which = 2;
        axis.axis = c.axis;
        axis.value = c.value;
        // The axis is converted because a Uint8 would be printed as a character.
        EXPECT_EQ(SDL2_0KeyManager::getJoystickAxisName(axis), c.name) << int(c.axis) << " " << c.value;
    }

    TempConfigHome home;
    writeKeyConfig(home, "Fire Joy1Button3\nNorth Joy0Hat0Up\nSteer Joy2Right\n");
    SDL2_0KeyManager keys;
    Actions out;
    keys.getActionsForJoystickButton(button, out);
    EXPECT_EQ(out, Actions{L"Fire"});
    SDL_JoyHatEvent hat{};
    hat.value = SDL_HAT_UP;
    keys.getActionsForJoystickHat(hat, out);
    EXPECT_EQ(out, Actions{L"North"});
    SDL_JoyAxisEvent axis{};
    axis.which = 2;
    // The axis number is still 0 and 20000 lies above 128, so the control is Joy2Right, which the
    // file maps to Steer.
    axis.value = 20000;
    keys.getActionsForJoystickAxis(axis, out);
    EXPECT_EQ(out, Actions{L"Steer"});
}

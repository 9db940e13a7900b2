/*
 * Runs the SDL application against a test game whose states write every call they get into one
 * shared list. A test fills the shared script with callbacks before it runs the application; the
 * states call them from update, draw and their destructor, which is how a run injects input, slows
 * its frames or ends itself. The results are then read from that list, the captured log, the test
 * game's config and the files under the temporary home. List, script and config are global, so the
 * fixture resets them around each test.
 */
#include "TestGame.h"
#include "TestSupport.h"

#include "CmdLineParams.h"
#include "GameState.h"
#include "GameStateCreator.h"
#include "KeyManager.h"
#include "SDL2.0Backend/SDL2.0Application.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace TestSupport;

namespace
{
// What the test states saw, in order, as text.
std::vector<std::wstring>& events()
{
    // A function's static is built on first use, so the list exists whenever a state first writes
    // to it, whatever the order of the globals. The states and the tests share this one instance.
    static std::vector<std::wstring> list;
    return list;
}

// Callbacks through which a test acts from inside a running state. An empty one is skipped, so a
// test sets only those it needs. A test whose script never asks for a quit needs another way out
// of run, such as an SDL_QUIT event.
struct Script
{
    // Runs on the first update of each state instance, not once per test: after a change of state
    // the new instance would run it again.
    std::function<void(GameState&)> firstUpdate;
    // The frame number counts this instance's draws from 1.
    std::function<void(GameState&, int frame)> draw;
    // Called from the state's destructor after its entry is written, so it can look at what still
    // exists at that moment.
    std::function<void()> destroyed;
};

Script& script()
{
    static Script instance;
    return instance;
}

// Rounds to whole units, so the small float errors of mapping window pixels to the drawing area
// don't reach the compared text.
std::wstring text(const Point& p)
{
    return std::to_wstring(static_cast<int>(std::lround(p.x))) + L"," + std::to_wstring(static_cast<int>(std::lround(p.y)));
}

// A state that writes down every call it gets; the test's script drives it.
template <const wchar_t* Name>
class ScriptState : public GameState
{
public:
    ScriptState(Application& application, std::shared_ptr<Sounder> sounder) : GameState(application, sounder)
    {
        events().push_back(std::wstring(Name) + L" created");
    }
    ~ScriptState() override
    {
        events().push_back(std::wstring(Name) + L" destroyed");
        if (script().destroyed)
            script().destroyed();
    }
    void update() override
    {
        events().push_back(std::wstring(Name) + L" update");
        if (updates++ == 0 && script().firstUpdate)
            script().firstUpdate(*this);
    }
    void draw(const std::shared_ptr<Drawer>&, float interpolation) override
    {
        events().push_back(std::wstring(Name) + L" draw");
        lastInterpolation = interpolation;
        if (script().draw)
            script().draw(*this, ++frames);
    }
    void keyDown(const std::wstring& action, const std::wstring& keyName, int modifiers) override
    {
        // The entry is written before any change of state, because changeState destroys this
        // object. Action and key name may be empty, and their separating spaces stay: no action,
        // no name and modifiers 2 give "keyDown", three spaces and "2".
        events().push_back(std::wstring(Name) + L" keyDown " + action + L" " + keyName + L" " + std::to_wstring(modifiers));
        // A state that changes state here must not touch itself afterwards.
        if (action == L"First")
            changeState(L"B");
    }
    void keyUp(const std::wstring& action, const std::wstring& keyName, int modifiers) override
    {
        events().push_back(std::wstring(Name) + L" keyUp " + action + L" " + keyName + L" " + std::to_wstring(modifiers));
    }
    void mouseDown(int button, const Point& position) override
    {
        events().push_back(std::wstring(Name) + L" mouseDown " + std::to_wstring(button) + L" " + text(position));
    }
    void mouseUp(int button, const Point& position) override
    {
        events().push_back(std::wstring(Name) + L" mouseUp " + std::to_wstring(button) + L" " + text(position));
    }
    void mouseMove(const Point& position) override
    {
        events().push_back(std::wstring(Name) + L" mouseMove " + text(position));
    }
    void mouseWheel(bool up) override { events().push_back(std::wstring(Name) + L" mouseWheel " + (up ? L"up" : L"down")); }
    void joystickAxis(const std::wstring& action, float value, unsigned int joystick, unsigned int axis) override
    {
        // to_wstring prints a float with six decimals, so an axis value of -0.5 appears as
        // -0.500000 in the expected text.
        events().push_back(std::wstring(Name) + L" joystickAxis " + action + L" " + std::to_wstring(value) + L" " +
                           std::to_wstring(joystick) + L" " + std::to_wstring(axis));
    }
    std::wstring getName() override { return Name; }

    void requestChange(const std::wstring& name) { changeState(name); }
    // Gives quitState a way to end the run from outside the class.
    void requestQuit() { quit(); }

    int updates = 0;
    int frames = 0;
    float lastInterpolation = -1.0f;
};

// Named arrays, as a string literal can't be a template argument. Each array makes ScriptState a
// separate type with its own name.
constexpr wchar_t nameA[] = L"A";
constexpr wchar_t nameB[] = L"B";
using StateA = ScriptState<nameA>;
using StateB = ScriptState<nameB>;
// Registered by address, so they live at namespace scope and outlast every application the tests
// make.
GameStateCreator<StateA> creatorA;
GameStateCreator<StateB> creatorB;

// The scripts get a plain GameState, so the concrete type has to be found before requestQuit can
// be called. A state of any other type is left running.
void quitState(GameState& state)
{
    if (auto* a = dynamic_cast<StateA*>(&state))
        a->requestQuit();
    else if (auto* b = dynamic_cast<StateB*>(&state))
        b->requestQuit();
}

class ApplicationTest : public testing::Test
{
protected:
    // The config is replaced as a whole before initialise is set, so nothing from an earlier test
    // stays in it. By default A is the start state and B can be reached only by name; a test that
    // needs something else overwrites the config in its body.
    void SetUp() override
    {
        events().clear();
        script() = Script();
        TestGame::config() = TestGame::Config();
        TestGame::config().initialise = [](Application& application, KeyManager&) {
            application.registerGameState(L"A", &creatorA, true);
            application.registerGameState(L"B", &creatorB, false);
        };
    }
    void TearDown() override
    {
        // The callbacks may hold references to locals of the test body, which are gone by now.
        // Dropping them here keeps them from being called later.
        script() = Script();
        TestGame::config() = TestGame::Config();
    }

    // gtest builds a new fixture for each test, so each gets its own home object. The game's files
    // are looked for in the Blimmer folder under its path.
    TempConfigHome home;
};

// Keeps the order of the entries. Searching backwards from position 0 can match only at the very
// start, so "A update" does not pick up an entry that merely contains it.
std::vector<std::wstring> withPrefix(const std::vector<std::wstring>& all, const std::wstring& prefix)
{
    std::vector<std::wstring> out;
    for (const std::wstring& e : all)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

// Asserts that the lines occur in the text in this order.
void expectInOrder(const std::string& log, const std::vector<std::string>& lines)
{
    // Each search starts behind the previous match, so a line listed twice must occur twice, while
    // other entries may stand in between. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    size_t at = 0;
    for (const std::string& line : lines)
    {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line;
        at = found + line.size();
    }
}

// The event is zeroed first, so fields not set here, such as the window and the timestamp, are 0.
// The pressed state follows from the type, which keeps the two consistent.
SDL_Event keyEvent(Uint32 type, SDL_Keycode sym, Uint16 mod, Uint8 repeat = 0)
{
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}
}

TEST_F(ApplicationTest, HelpPrintsTheUsageAndOpensNoWindow)
{
    // Capturing starts before the application is made, so entries written during its construction
    // are caught as well.
    LogCapture capture;
    SDL2_0Application app;
    CmdLineParams params({L"--help"});
    testing::internal::CaptureStdout();
    app.initialise(params);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Usage:\nBlimmer -help -w [val] -h [val] -win -m -d [val] -a [val] -debug -help "
                          "-lp [val] -sa [val] -sp [val]\n"),
              std::string::npos);
    EXPECT_TRUE(app.isQuitRequested());
    EXPECT_EQ(app.getWindow(), nullptr);
    // The quit is already requested, so the loop logs its start and its end without creating a
    // state.
    app.run();
    EXPECT_TRUE(events().empty());
    const std::string log = capture.text();
    expectInOrder(log, {"SDL2.0Application: Initialised AppSettings.", "SDL2.0Application: quit() called.",
                        "SDL2.0Application: Event loop started.", "SDL2.0Application: Event loop finished."});
    // Help ends initialise early: the entry that normally follows the parameters must be missing.
    EXPECT_EQ(log.find("Handled all command line params."), std::string::npos);
}

TEST_F(ApplicationTest, StartsUpInOrderAndLoadsIntoTheStartState)
{
    // A asks to quit in its first update, which bounds the run: the loading screen, then A until
    // its first tick.
    script().firstUpdate = [](GameState& state) { quitState(state); };
    LogCapture capture;
    {
        SDL2_0Application app;
        CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
        app.initialise(params);
        ASSERT_FALSE(app.isQuitRequested());
        ASSERT_NE(app.getWindow(), nullptr);
        // After initialise only the loading screen exists; the start state A is created during
        // run.
        EXPECT_EQ(app.getCurrentState()->getName(), L"LoadingScreen");
        // The drawing area keeps its own width of 1280 units, whatever the window's size in
        // pixels.
        EXPECT_FLOAT_EQ(app.getDrawingAreaSize()[0], 1280.0f);
        int w = 0, h = 0;
        SDL_GetWindowSize(app.getWindow(), &w, &h);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(SDL_GetWindowFlags(app.getWindow()) & SDL_WINDOW_FULLSCREEN, 0u);
        EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
        // The device told the sounder its rate before the first block.
        auto sounder = TestGame::config().sounder.lock();
        ASSERT_TRUE(sounder);
        EXPECT_EQ(sounder->preparedRate, 44100.0);
        EXPECT_EQ(sounder->blocksBeforePrepared, 0);

        app.run();
        EXPECT_EQ(app.getCurrentState()->getName(), L"A");
        // Both locked pointers are declared after app, so they are released before it is destroyed
        // and don't keep the sounder or the drawer alive beyond it.
        auto drawer = TestGame::config().drawer.lock();
        ASSERT_TRUE(drawer);
        // The loading screen's fade takes about fifty frames; then A runs until its first tick.
        EXPECT_GE(drawer->frames, 50);
        EXPECT_EQ(drawer->frames, drawer->endedFrames);
        EXPECT_EQ(drawer->calls.front(), L"init");
        EXPECT_FLOAT_EQ(drawer->windowSize[0], 320.0f);
    }
    const std::string log = capture.text();
    // The application is gone by now, so the log is complete. The texts are matched literally: the
    // entry for a new state has SDL2_0Application with an underscore, where the others have a dot.
    expectInOrder(log, {
                           "SDL2.0Application: Initialised AppSettings.",
                           "SDL2.0Application: Handled all command line params.",
                           "SDL2.0Application: Screen width = 320; Screen height = 240",
                           "SDL2.0Application: SDL Initialised",
                           "SDL2.0Application: Display is 32bit.",
                           "SDL2.0Application: Window constructed.",
                           "SDL2.0Application: OpenGL context created.",
                           "SDL2.0Application: ",  // vertical sync, granted or refused
                           "SDL2.0Application: Drawer initialised.",
                           "SDL2.0Application: Initialised 0 joysticks.",
                           "SDL2.0Application: Using SDL2.0AudioDevice for sound",
                           "SDL2.0Application: Sounder initialised.",
                           "SDL2.0Application: Audio device started.",
                           "SDL2.0Application: Audio device num channels: 2(in) 2(out)",
                           "SDL2.0Application: Audio device samplerate: 44100",
                           "SDL2.0Application: SDL_image initialised.",
                           "SDL2.0Application: Initialisation complete.",
                           "SDL2.0Application: Event loop started.",
                           "SDL2_0Application: New state created: A",
                           "SDL2.0Application: quit() called.",
                           "SDL2.0Application: Event loop finished.",
                       });
    // Whether vertical sync is granted depends on the driver, so either answer passes, but one of
    // them must be there.
    EXPECT_TRUE(log.find("SDL2.0Application: VSync is on.") != std::string::npos ||
                log.find("SDL2.0Application: Could not set vertical sync.") != std::string::npos);
    // Each entry names its source.
    EXPECT_NE(log.find("(Ostrel/SDL2.0Backend/SDL2.0Application.cpp  line:"), std::string::npos);
    // Without vertical sync frames may come faster than ticks: A draws until its first update quits.
    ASSERT_GE(events().size(), 4u);
    // The shortest run leaves four entries: created, update, draw and destroyed. Frames without a
    // tick only add draws between the first two.
    EXPECT_EQ(events().front(), L"A created");
    EXPECT_EQ(withPrefix(events(), L"A update"), std::vector<std::wstring>{L"A update"});
    // Quitting inside update does not cut the frame short: its draw still comes, and the state is
    // destroyed afterwards.
    EXPECT_EQ(events()[events().size() - 2], L"A draw");
    EXPECT_EQ(events().back(), L"A destroyed");
}

// Synthetic SDL events reach the state as actions; a change of state inside keyDown sends the
// next action of the same event to the new state; SDL_QUIT still lets the frame finish.
TEST_F(ApplicationTest, EventsReachTheCurrentStateAsActions)
{
    // The folder has to exist before the key file can be written, as the application has not run
    // yet in this home.
    mkdir((home.path() + "/Blimmer").c_str(), 0700);
    // The literal is split after the byte order mark because a hex escape takes every hex digit
    // that follows, and the F of "First" is one. The key x is bound to two actions, so one press
    // gives two calls, and the change of state in the first sends the second to B.
    writeFile(home.path() + "/Blimmer/keyconfig.txt", "\xEF\xBB\xBF" "First x\nSecond x\nUndo Ctrl-z\n");
    script().firstUpdate = [](GameState&) {
        std::vector<SDL_Event> queue;
        queue.push_back(keyEvent(SDL_KEYDOWN, SDLK_x, KMOD_NONE));
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = 160;
        motion.motion.y = 120;
        queue.push_back(motion);
        SDL_Event button{};
        button.type = SDL_MOUSEBUTTONDOWN;
        // SDL numbers the right button 3, which the entries show. With 4 units to a pixel and the
        // area starting 30 pixels down, (32, 24) becomes 32 * 4 = 128 and (24 - 30) * 4 = -24.
        button.button.button = SDL_BUTTON_RIGHT;
        button.button.x = 32;
        button.button.y = 24;
        queue.push_back(button);
        button.type = SDL_MOUSEBUTTONUP;
        queue.push_back(button);
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.y = -1;
        queue.push_back(wheel);
        queue.push_back(keyEvent(SDL_KEYDOWN, SDLK_x, KMOD_NONE, 1));  // a repeat: only logged
        // Both actions of the release go to B, although B never saw the press of First: releases
        // are not matched to the state that got the press.
        queue.push_back(keyEvent(SDL_KEYUP, SDLK_x, KMOD_NONE));
        // The state gets the application's own modifier bits, not SDL's: KMOD_LCTRL is 64 in the
        // log but arrives as 1, and KMOD_LSHIFT, which SDL has as 1, arrives as 2.
        queue.push_back(keyEvent(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL));
        queue.push_back(keyEvent(SDL_KEYDOWN, SDLK_PERCENT, KMOD_LSHIFT));
        // The joystick and hat numbers stay 0 from the zeroed event, which gives the name
        // Joy0Hat0. Both hat positions are expected as keyUp, with the direction in the name only
        // while the hat is off centre.
        SDL_Event hat{};
        hat.type = SDL_JOYHATMOTION;
        hat.jhat.value = SDL_HAT_UP;
        queue.push_back(hat);
        hat.jhat.value = SDL_HAT_CENTERED;
        queue.push_back(hat);
        // A joystick button arrives as a key named after its joystick and button, here
        // Joy1Button3. It has no binding, so the action is empty.
        SDL_Event joyButton{};
        joyButton.type = SDL_JOYBUTTONDOWN;
        joyButton.jbutton.which = 1;
        joyButton.jbutton.button = 3;
        queue.push_back(joyButton);
        // The raw value is scaled by 32768: -16384 / 32768 = -0.5. The entry then gives joystick
        // 0, left from the zeroed event, and axis 1.
        SDL_Event axis{};
        axis.type = SDL_JOYAXISMOTION;
        axis.jaxis.axis = 1;
        axis.jaxis.value = -16384;
        queue.push_back(axis);
        SDL_Event quit{};
        // Last in the queue, so everything before it is delivered before the loop ends.
        quit.type = SDL_QUIT;
        queue.push_back(quit);
        // SDL copies each event into its own queue, so the vector may go when this callback
        // returns.
        for (SDL_Event& event : queue)
            SDL_PushEvent(&event);
    };
    LogCapture capture;
    SDL2_0Application app;
    CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
    app.initialise(params);
    app.run();

    std::vector<std::wstring> seen;
    for (const std::wstring& e : events())
        // Whether a tick falls in the last frame depends on the clock; its draw always comes.
        if (e.find(L"mouseMove") == std::wstring::npos && e.find(L" draw") == std::wstring::npos &&
            e != L"B update")
            seen.push_back(e);
    const std::vector<std::wstring> expected = {
        L"A created", L"A update",
        L"A keyDown First x 0", L"A destroyed", L"B created",
        L"B keyDown Second x 0",
        // The 320 by 240 window shows the area 180 pixels high, 30 down: (32, 24) is on the top bar.
        L"B mouseDown 3 128,-24", L"B mouseUp 3 128,-24",
        L"B mouseWheel down",
        L"B keyUp First x 0", L"B keyUp Second x 0",
        L"B keyDown Undo z 1",
        L"B keyDown   2",  // the percent sign has no name, no action
        L"B keyUp  Joy0Hat0Up 0", L"B keyUp  Joy0Hat0 0",
        L"B keyDown  Joy1Button3 0",
        L"B joystickAxis  -0.500000 0 1",
    };
    EXPECT_EQ(seen, expected);
    // Moves are left out of the list above and checked here by the first one B got. The window's
    // centre (160, 120) maps to 160 * 4 = 640 and (120 - 30) * 4 = 360.
    EXPECT_EQ(withPrefix(events(), L"B mouseMove").front(), L"B mouseMove 640,360");
    EXPECT_EQ(events().back(), L"B draw");  // the frame of SDL_QUIT still runs
    EXPECT_TRUE(capture.contains("SDL2.0Application: Received key event: 120 : 0"));
    // The repeat is logged too.
    const std::string log = capture.text();
    EXPECT_NE(log.find("Received key event: 120 : 0", log.find("Received key event: 120 : 0") + 1), std::string::npos);
    EXPECT_TRUE(capture.contains("SDL2.0Application: Received key event: 122 : 64"));
}

// A 480 by 180 window shows the 1280 by 720 area 320 pixels wide, with bars of 80 pixels left and
// right: the pointer maps through that viewport both ways, and a bar lies outside the area.
TEST_F(ApplicationTest, MousePositionsMapThroughTheViewportBesideTheBars)
{
    // Declared before the script is set, as the callback captures it to move the pointer.
    SDL2_0Application app;
    int warpedX = -1, warpedY = -1;
    script().firstUpdate = [&](GameState&) {
        SDL_Event button{};
        button.type = SDL_MOUSEBUTTONDOWN;
        button.button.button = SDL_BUTTON_LEFT;
        // The scale is 720 / 180 = 4 units a pixel, counted from the left bar's edge at 80. So
        // (240, 90) gives 640,360 and the area's corner (80, 0) gives 0,0; (40, 90) on the left
        // bar gives -160,360, and (470, 179) on the right one gives 1560,716, beyond the width of
        // 1280.
        for (const auto& [x, y] : {std::pair{240, 90}, std::pair{80, 0}, std::pair{40, 90}, std::pair{470, 179}})
        {
            button.button.x = x;
            button.button.y = y;
            SDL_PushEvent(&button);
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);

        // The pointer really moves: ask the X server where it went, relative to the window. Tests
        // in parallel share the server's pointer, so a reading another one disturbed is taken again.
        for (int attempt = 0; attempt < 3 && (warpedX != 160 || warpedY != 90); ++attempt)
        {
            // The way back: 320 / 4 + 80 = 160 and 360 / 4 = 90 in window pixels, the values the
            // loop waits for.
            app.setMousePosition(Point(320.0f, 360.0f));
            int globalX = 0, globalY = 0, windowX = 0, windowY = 0;
            SDL_GetGlobalMouseState(&globalX, &globalY);
            SDL_GetWindowPosition(app.getWindow(), &windowX, &windowY);
            // SDL reports the pointer in screen coordinates, so the window's position is taken off
            // to get pixels within it.
            warpedX = globalX - windowX;
            warpedY = globalY - windowY;
        }
    };
    CmdLineParams params({L"-win", L"-w", L"480", L"-h", L"180"});
    app.initialise(params);
    ASSERT_FALSE(app.isQuitRequested());
    app.run();

    EXPECT_EQ(withPrefix(events(), L"A mouseDown"),
              (std::vector<std::wstring>{L"A mouseDown 1 640,360", L"A mouseDown 1 0,0", L"A mouseDown 1 -160,360",
                                         L"A mouseDown 1 1560,716"}));
    EXPECT_EQ(warpedX, 80 + 80);  // a quarter of the way across the viewport
    EXPECT_EQ(warpedY, 90);
}

TEST_F(ApplicationTest, SlowFramesRunOneUpdateEach)
{
    // Frames of 40 ms, then one frame after a pause of a second.
    script().draw = [](GameState& state, int frame) {
        // The pause falls in the draw of frame 25, so frame 26 is the one that finds a second gone
        // by. It must still run a single update: the lost time is dropped, not caught up.
        if (frame == 25)
            SDL_Delay(1000);
        else
            SDL_Delay(40);
        // Quitting from draw ends the loop after this frame, which is why exactly 27 draws are
        // expected below.
        if (frame == 27)
            quitState(state);
    };
    SDL2_0Application app;
    CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
    app.initialise(params);
    app.run();

    std::vector<int> updatesPerFrame;
    int updates = 0;
    // Updates are counted up to the next draw and then booked to that frame. The created and
    // destroyed entries share the prefix but match neither branch.
    for (const std::wstring& e : withPrefix(events(), L"A "))
    {
        if (e == L"A update")
            ++updates;
        else if (e == L"A draw")
        {
            updatesPerFrame.push_back(updates);
            updates = 0;
        }
    }
    ASSERT_EQ(updatesPerFrame.size(), 27u);
    // The first frame is left out: the time before it was not set by one of this script's delays,
    // so its number of updates isn't fixed.
    for (size_t frame = 1; frame < updatesPerFrame.size(); ++frame)
        EXPECT_EQ(updatesPerFrame[frame], 1) << "frame " << frame + 1;
}

TEST_F(ApplicationTest, StatesAndDrawerGoWhileTheGLContextExists)
{
    // All start false, so a callback that never runs fails the test just like one that finds no
    // context.
    bool drawerHadContext = false, stateHadContext = false, stateDestroyed = false;
    // The drawer and the states may hold GL objects, which can be released only while a context is
    // current. Both callbacks note whether one is at the moment of destruction.
    TestGame::config().onDrawerDestroyed = [&] { drawerHadContext = SDL_GL_GetCurrentContext() != nullptr; };
    script().firstUpdate = [](GameState& state) { quitState(state); };
    script().destroyed = [&] {
        stateDestroyed = true;
        stateHadContext = SDL_GL_GetCurrentContext() != nullptr;
    };
    {
        SDL2_0Application app;
        CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
        app.initialise(params);
        app.run();
        // The end of run destroys nothing yet; the drawer goes with the application at the end of
        // this block. The flags are declared outside it, so they are still there when the
        // callbacks write to them.
        EXPECT_FALSE(TestGame::config().drawer.expired());
    }
    EXPECT_TRUE(TestGame::config().drawer.expired());
    EXPECT_TRUE(stateDestroyed);
    EXPECT_TRUE(drawerHadContext);
    EXPECT_TRUE(stateHadContext);
    // First run: the key manager wrote keyconfig.txt on the way out.
    EXPECT_TRUE(fileExists(home.path() + "/Blimmer/keyconfig.txt"));
}

TEST_F(ApplicationTest, StateRegistryAndChanges)
{
    SDL2_0Application app;
    app.registerGameState(L"A", &creatorA, false);
    app.registerGameState(L"A", &creatorB, false);  // the first creator of a name stays
    app.registerGameState(L"B", &creatorB, true);
    app.registerGameState(L"C", &creatorA, true);   // the last start state wins
    app.registerGameState(L"B", &creatorA, true);   // refused as a name, but start state again

    LogCapture capture;
    // B proves two things: the refused registration still moved the start back from C, and it left
    // creatorB in place, since creatorA would have made a state named A.
    app.changeState(L"-start state-");
    EXPECT_EQ(app.getCurrentState()->getName(), L"B");
    app.changeState(L"A");
    EXPECT_EQ(app.getCurrentState()->getName(), L"A");
    // Only the address is kept, to show that an unknown name leaves the very same instance in
    // place rather than an equal new one.
    const GameState* first = app.getCurrentState().get();
    app.changeState(L"nope");
    EXPECT_EQ(app.getCurrentState().get(), first);
    EXPECT_TRUE(capture.contains("SDL2_0Application: Could not find a GameStateCreator for nope"));
    app.changeState(L"a");  // case-sensitive
    EXPECT_EQ(app.getCurrentState().get(), first);
    // Changing to its own name replaces the state with a new instance, the old one going first.
    events().clear();
    // The entries are compared here instead of addresses, because the new state may be given the
    // memory the old one has just freed.
    app.changeState(L"A");
    EXPECT_EQ(events(), (std::vector<std::wstring>{L"A destroyed", L"A created"}));
    EXPECT_TRUE(capture.contains("SDL2_0Application: New state created: A"));
}

TEST_F(ApplicationTest, StartWithoutStartStateKeepsTheLoadingScreen)
{
    TestGame::config().initialise = [](Application& application, KeyManager&) {
        application.registerGameState(L"A", &creatorA, false);
    };
    SDL2_0Application app;
    LogCapture capture;
    app.changeState(L"-start state-");
    EXPECT_EQ(app.getCurrentState(), nullptr);
    // Without a start state the name looked up is empty. The line break right after "for " pins
    // that down, as any name would stand between them.
    EXPECT_TRUE(capture.contains("SDL2_0Application: Could not find a GameStateCreator for \n"));
}

TEST_F(ApplicationTest, OptionValues)
{
    struct Case
    {
        std::wstring width;
        int expected;
    };
    // Leading spaces and a plus sign are accepted and text after the digits is ignored. A value
    // without digits, or one too large for an int, leaves the width as it was. The range is not
    // checked at this stage: -1 is taken.
    const Case cases[] = {
        {L"800", 800}, {L"  640px", 640}, {L"-1", -1}, {L"abc", 555}, {L"", 555}, {L"99999999999", 555}, {L"+12", 12},
    };
    for (const Case& c : cases)
    {
        SDL2_0Application app;
        // Sets a known width first, so 555 afterwards means that the second value was refused.
        app.handleParam(L"width", L"555");
        app.handleParam(L"width", c.width);
        EXPECT_EQ(app.getWindowWidth(), c.expected) << std::string(c.width.begin(), c.width.end());
    }
    SDL2_0Application app;
    app.handleParam(L"window", L"");
    app.handleParam(L"mute", L"");
    app.handleParam(L"drawer", L"GLImmediateDrawer");
    app.handleParam(L"audioAPI", L"sdl");
    // An unknown option is ignored and must not ask for a quit, which the last check confirms.
    app.handleParam(L"unknown", L"x");
    EXPECT_TRUE(app.isWindowed());
    EXPECT_TRUE(app.isMuted());
    EXPECT_EQ(app.getDrawerName(), L"GLImmediateDrawer");
    EXPECT_EQ(app.getAudioApi(), L"sdl");
    EXPECT_FALSE(app.isQuitRequested());
}

TEST_F(ApplicationTest, InvalidWidthKeepsTheScreenWidth)
{
    script().firstUpdate = [](GameState& state) { quitState(state); };
    SDL2_0Application app;
    CmdLineParams params({L"-win", L"-w", L"wide", L"-h", L"200", L"-d", L"MyDrawer"});
    app.initialise(params);
    SDL_DisplayMode desktop{};
    // Asked after initialise, because SDL must have its video subsystem running to know the
    // display mode.
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_EQ(app.getWindowWidth(), desktop.w);  // the screen's width
    EXPECT_EQ(app.getWindowHeight(), 200);
    EXPECT_EQ(TestGame::config().drawerName, L"MyDrawer");
    app.run();
}

// 0, negative and huge sides crashed the start or ended it silently, and config.txt then repeated
// them at every start.
TEST_F(ApplicationTest, WindowSidesOutsideOneToTheScreenAreReplacedBeforeAnythingIsSaved)
{
    // The cases need the screen's size before the first application exists, so the test starts
    // video itself and stops it again at its end.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    const std::string configPath = home.path() + "/Blimmer/config.txt";
    struct Case
    {
        std::wstring option, value;
        int width, height;  // what the window gets
        std::string refused;  // the log line's text, or "" when the value is taken
    };
    // One pixel more than the screen is the smallest width that is too large; the last case takes
    // the screen's own width, which is still accepted.
    const std::wstring wider = std::to_wstring(desktop.w + 1);
    const Case cases[] = {
        {L"-w", L"0", desktop.w, 200, "width 0"},
        {L"-w", L"-2", desktop.w, 200, "width -2"},
        {L"-w", L"2147483647", desktop.w, 200, "width 2147483647"},
        {L"-w", wider, desktop.w, 200, "width " + std::to_string(desktop.w + 1)},
        {L"-h", L"0", 320, desktop.h, "height 0"},
        {L"-w", L"1", 1, 200, ""},
        {L"-w", std::to_wstring(desktop.w), desktop.w, 200, ""},
    };
    for (const Case& c : cases)
    {
        // Without this, the file saved by the previous case would be read as settings. Each case
        // has to be a first run that writes its own file.
        std::remove(configPath.c_str());
        script().firstUpdate = [](GameState& state) { quitState(state); };
        LogCapture capture;
        SDL2_0Application app;
        std::vector<std::wstring> args = {L"-win", L"-w", L"320", L"-h", L"200"};
        // For the width 0 the arguments become -w 0 -win -w 320 -h 200: 0 is the width that
        // counts, while the height stays 200. For the height case the width stays 320 in the same
        // way.
        args.insert(args.begin(), {c.option, c.value});  // the first occurrence counts
        CmdLineParams params(args);
        app.initialise(params);
        const std::string name(c.value.begin(), c.value.end());
        EXPECT_FALSE(app.isQuitRequested()) << name;
        EXPECT_EQ(app.getWindowWidth(), c.width) << name;
        EXPECT_EQ(app.getWindowHeight(), c.height) << name;
        // Read before run, so the file must already have been written by initialise.
        const std::string saved = readFile(configPath);
        const std::string option(c.option.begin(), c.option.end());
        if (c.refused.empty())
            EXPECT_NE(saved.find(option + " " + name + "\n"), std::string::npos) << name;
        else
        {
            // A refused side is saved as -1, the value that stands for the screen's size, so the
            // next start doesn't meet the bad number again.
            EXPECT_NE(saved.find(option + " -1\n"), std::string::npos) << name << " was saved: " << saved;
            EXPECT_TRUE(capture.contains("SDL2.0Application: Window " + c.refused + " is not between 1 and "))
                << name;
        }
        app.run();
    }

    // A config.txt that already holds a bad side (from an older version) no longer repeats it.
    writeFile(configPath, "\xEF\xBB\xBF-w 0\n-win 1\n");
    script().firstUpdate = [](GameState& state) { quitState(state); };
    SDL2_0Application app;
    // No arguments, so the sides and the window flag come from the file. Its width 0 is replaced
    // in memory only.
    CmdLineParams params({});
    app.initialise(params);
    EXPECT_EQ(app.getWindowWidth(), desktop.w);
    EXPECT_FALSE(app.isQuitRequested());
    app.run();
    EXPECT_EQ(readFile(configPath), "\xEF\xBB\xBF-w 0\n-win 1\n") << "the user's file is not rewritten";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(ApplicationTest, NoDrawerStopsTheStart)
{
    TestGame::config().noDrawer = true;
    LogCapture capture;
    SDL2_0Application app;
    CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
    // The missing drawer is noticed only once the window and the GL context exist. Initialise then
    // stops, and run goes straight through its loop without creating a state.
    app.initialise(params);
    EXPECT_TRUE(app.isQuitRequested());
    app.run();
    EXPECT_TRUE(events().empty());
    expectInOrder(capture.text(), {"SDL2.0Application: OpenGL context created.",
                                   "SDL2.0Application: No Drawer. Quitting.", "SDL2.0Application: quit() called.",
                                   "SDL2.0Application: Event loop started.", "SDL2.0Application: Event loop finished."});
    EXPECT_FALSE(capture.contains("Initialisation complete."));
}

// A game without a renderer that can draw says so, fails its start and, on a first run, leaves no
// settings behind.
TEST_F(ApplicationTest, ARendererThatCannotDrawFailsTheStart)
{
    struct Case
    {
        const char* name;
        bool noDrawer;
        bool notReady;
        const char* logLine;
    };
    const Case cases[] = {
        {"no drawer", true, false, "SDL2.0Application: Cannot draw: the game made no renderer; try --drawer"},
        {"a drawer whose init failed", false, true,
         "SDL2.0Application: Cannot draw: the renderer did not start (the lines above say why); try --drawer"},
    };
    const std::string configPath = home.path() + "/Blimmer/config.txt";
    const std::string keyConfigPath = home.path() + "/Blimmer/keyconfig.txt";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both switches are set on every pass, so the first case's missing drawer does not carry
        // over to the second.
        TestGame::config().noDrawer = c.noDrawer;
        TestGame::config().drawerNotReady = c.notReady;
        LogCapture capture;
        // The message has to reach the error stream as well as the log, so that it is seen by
        // someone who starts the game from a terminal.
        testing::internal::CaptureStderr();
        {
            // The block ends the application before the files are checked, because the key file is
            // written on the way out and would otherwise be missing anyway.
            SDL2_0Application app;
            CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
            app.initialise(params);
            EXPECT_TRUE(app.isQuitRequested());
            // A requested quit alone could also be an ordinary end, so the failure has a flag of
            // its own.
            EXPECT_TRUE(app.hasStartFailed());
            app.run();
            EXPECT_TRUE(events().empty());
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.logLine), std::string::npos) << errors;
        EXPECT_TRUE(capture.contains(c.logLine));
        EXPECT_FALSE(capture.contains("Initialisation complete."));
        EXPECT_FALSE(fileExists(configPath));
        EXPECT_FALSE(fileExists(keyConfigPath));
    }
}

// The same start with a renderer that works remembers the first run, as before.
TEST_F(ApplicationTest, AStartThatDrawsRemembersTheFirstRun)
{
    script().firstUpdate = [](GameState& state) { quitState(state); };
    {
        SDL2_0Application app;
        CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240"});
        app.initialise(params);
        EXPECT_FALSE(app.hasStartFailed());
        app.run();
    }
    // Checked after the application is gone, as the key file is written only then.
    EXPECT_TRUE(fileExists(home.path() + "/Blimmer/config.txt"));
    EXPECT_TRUE(fileExists(home.path() + "/Blimmer/keyconfig.txt"));
}

TEST_F(ApplicationTest, OtherAudioApisUsePortAudio)
{
    script().firstUpdate = [](GameState& state) { quitState(state); };
    LogCapture capture;
    SDL2_0Application app;
    // "sdl" is not "SDL".
    CmdLineParams params({L"-win", L"-w", L"320", L"-h", L"240", L"-a", L"sdl"});
    app.initialise(params);
    // Only the exact text "SDL" selects the SDL device. For any other name SDL's audio subsystem
    // is not even started, and the game still has to reach its start state.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_TRUE(capture.contains("SDL2.0Application: Using PortAudioDevice for sound"));
    EXPECT_TRUE(capture.contains("SDL2.0Application: Initialisation complete."));
    app.run();
    EXPECT_EQ(app.getCurrentState()->getName(), L"A");
}

// A first run without arguments writes the whole game's config.txt; later starts take its values,
// but never its help.
TEST_F(ApplicationTest, FirstRunConfigAndLaterRuns)
{
    // Serves all three runs below: each creates a new A whose update count starts at 0, so each
    // one quits on its first tick.
    script().firstUpdate = [](GameState& state) { quitState(state); };
    {
        SDL2_0Application app;
        CmdLineParams params({});
        app.initialise(params);
        EXPECT_FALSE(app.isWindowed());
        app.run();
    }
    const std::string configPath = home.path() + "/Blimmer/config.txt";
    // The file lists every option by name in sorted order with its default. A side of -1 means the
    // screen's size, and 0 means that a switch is off.
    EXPECT_EQ(readFile(configPath), "\xEF\xBB\xBF-a SDL\n-d 0\n-debug 0\n-h -1\n-help 0\n-lp 5678\n-m 0\n"
                                    "-sa 127.0.0.1\n-sp 5679\n-w -1\n-win 0\n");

    writeFile(configPath, "\xEF\xBB\xBF-help 1\n-win 1\n-w 300\n-h 200\n-lp 7000\n");
    {
        SDL2_0Application app;
        CmdLineParams params({});
        testing::internal::CaptureStdout();
        app.initialise(params);
        // The help option in the file must neither print the usage nor end the start; it works
        // only from the command line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(app.isQuitRequested());
        EXPECT_TRUE(app.isWindowed());
        EXPECT_EQ(app.getWindowWidth(), 300);
        EXPECT_EQ(app.getAppSettings().getSetting(L"Listen Port"), L"7000");
        app.run();
    }
    {
        // With any argument, -win 1 of the file is not honoured.
        SDL2_0Application app;
        CmdLineParams params({L"-lp", L"7001"});
        app.initialise(params);
        EXPECT_FALSE(app.isWindowed());
        // The file still holds 7000, so 7001 shows that the command line wins over it.
        EXPECT_EQ(app.getAppSettings().getSetting(L"Listen Port"), L"7001");
        app.run();
    }
}

TEST_F(ApplicationTest, AudioReachesTheSounderUnlessMuted)
{
    for (bool muted : {false, true})
    {
        SDL2_0Application app;
        std::vector<std::wstring> args = {L"-win", L"-w", L"320", L"-h", L"240"};
        if (muted)
            args.push_back(L"-m");
        CmdLineParams params(args);
        app.initialise(params);
        auto sounder = TestGame::config().sounder.lock();
        ASSERT_TRUE(sounder);
        EXPECT_EQ(sounder->numOutputs, 2);
        EXPECT_EQ(sounder->sampleRate, 44100.0);
        // Room for 64 frames of two interleaved channels. It is filled with -1, which neither pass
        // expects, so a sample left unwritten would show up.
        std::vector<float> buffer(64 * 2, -1.0f);
        // The same buffer serves as input and output. When muted it must be overwritten with
        // zeros, not just left alone.
        app.processAudio(buffer.data(), buffer.data(), 64);
        for (float sample : buffer)
            ASSERT_EQ(sample, muted ? 0.0f : RecordingSounder::level);
        // The SDL device (the dummy driver here) calls the sounder on its own thread.
        for (int wait = 0; wait < 200 && sounder->blocks.load() < 3; ++wait)
            SDL_Delay(10);
        // The wait lasts at most 200 * 10 ms, about two seconds, and run is never called:
        // initialise alone starts the device. The check holds for the muted pass too, so muting
        // silences the output but does not stop the calls to the sounder.
        EXPECT_GE(sounder->blocks.load(), 3);
    }
}

#include "SDL2.0Backend/SDL2.0Application.h"

#include "CmdLineParams.h"
#include "GameState.h"
#include "GameStateCreator.h"
#include "GlobalData.h"
#include "LoadingScreen.h"
#include "SDL2.0Backend/SDL2.0AudioDevice.h"
#include "drawing/DrawingArea.h"
#include "helper/DebugFile.h"
#include "helper/UTF8File.h"
#include "sound/PortAudioDevice.h"
#include "sound/Sounder.h"

#include <SDL_image.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <thread>

namespace
{
constexpr float tickSeconds = 0.016666668f;   // one tick, 1/60 s
constexpr float maxAccumulator = 0.020833334f;  // 1/48 s: below two ticks, so one update per frame at most
constexpr float frameTimeSmoothing = 0.03125f;
const std::wstring startStateAlias = L"-start state-";
// The largest window side taken when the screen's size is unknown.
constexpr int maxWindowSide = 16384;
const char* const noDisplayAdvice = "no display: set DISPLAY or run under a desktop";
const char* const openGlAdvice = "try --drawer GLImmediateDrawer, or install an OpenGL driver for this display";

// SDL's drivers that draw into memory only.
bool isOffScreenDriver(const std::string& driver)
{
    return driver == "offscreen" || driver == "dummy" || driver == "evdev";
}

// Whether SDL_VIDEODRIVER (a name or a comma-separated list) names the driver.
bool isRequestedDriver(const std::string& driver, const char* requested)
{
    if (!requested)
        return false;
    const std::string list = requested;
    size_t start = 0;
    while (start <= list.size())
    {
        const size_t end = std::min(list.find(',', start), list.size());
        if (SDL_strcasecmp(list.substr(start, end - start).c_str(), driver.c_str()) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string applicationNameUtf8()
{
    std::string name;
    wstringToChar(applicationName, name);
    return name;
}

// Reads a decimal integer as the width and height options want it: leading blanks skipped,
// reading stops at the first character that cannot continue the number. False when no number
// can be read (or it does not fit), so that the caller keeps its value.
bool readInteger(const std::wstring& text, int& out)
{
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}
}

SDL2_0Application::SDL2_0Application() = default;

SDL2_0Application::~SDL2_0Application()
{
    if (audioDevice)
        audioDevice->stop();
    for (SDL_Joystick* joystick : joysticks)
        SDL_JoystickClose(joystick);
    // The states and the drawer release their textures, shaders and fonts while the OpenGL context
    // still exists and is current; nothing may call OpenGL once it is gone.
    currentState.reset();
    drawer.reset();
    if (glContext)
        SDL_GL_DeleteContext(glContext);
    if (window)
        SDL_DestroyWindow(window);
    if (imageInitialised)
        IMG_Quit();
    if (sdlInitialised)
        SDL_Quit();
    // The rest goes in reverse order of the members: the registry, the joystick list, the
    // scratch list, the key manager (which writes keyconfig.txt on a first run), the sounder, the
    // audio device, the global data, the resource lists and the settings.
}

void SDL2_0Application::addParams(CmdLineParams& params)
{
    params.addParam(L"width", L"--width", L"-w", true, L"-1", this,
                    [this](const std::wstring& value) { return isUsableWindowSide(value, true); });
    params.addParam(L"height", L"--height", L"-h", true, L"-1", this,
                    [this](const std::wstring& value) { return isUsableWindowSide(value, false); });
    params.addParam(L"window", L"--window", L"-win", false, L"", this);
    params.addParam(L"mute", L"--mute", L"-m", false, L"", this);
    params.addParam(L"drawer", L"--drawer", L"-d", true, L"", this);
    params.addParam(L"audioAPI", L"--audio-api", L"-a", true, L"SDL", this);
    params.addParam(L"debug", L"--debug", L"-debug", false, L"", this);
    params.addParam(L"help", L"--help", L"-help", false, L"", this);
}

void SDL2_0Application::initialise(CmdLineParams& params)
{
    if (!readOptions(params))
        return;
    globalData = appSettings.createGlobalData();
    findScreenSize();
    if (!initialiseSdl() || !checkVideoDriver())
    {
        forgetStart(params);
        return;
    }
    requestPixelFormat();
    if (!createWindow() || !createContext() || !createDrawer())
    {
        forgetStart(params);
        return;
    }
    openJoysticks();
    startAudio();
    SDL_ShowCursor(SDL_DISABLE);
    initialiseImages();
    startLoadingScreen();
    DEBUG_LOG("SDL2.0Application: Initialisation complete.");
}

bool SDL2_0Application::readOptions(CmdLineParams& params)
{
    addParams(params);
    appSettings.initialise(params, *this, keyManager);
    DEBUG_LOG("SDL2.0Application: Initialised AppSettings.");

    params.parse();
    // Logged only now: the debug log is switched on by the last of the application's options.
    for (const std::wstring& message : refusedWindowSides)
        DEBUG_LOG(message);
    refusedWindowSides.clear();
    if (helpRequested)
        return false;
    DEBUG_LOG("SDL2.0Application: Handled all command line params.");
    return true;
}

void SDL2_0Application::findScreenSize()
{
    if (windowWidth == -1 || windowHeight == -1)
    {
        // The primary screen: the desktop mode of display 0.
        SDL_DisplayMode desktop{};
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
        {
            sdlInitialised = true;
            if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
            {
                if (windowWidth == -1)
                    windowWidth = desktop.w;
                if (windowHeight == -1)
                    windowHeight = desktop.h;
            }
        }
    }
    DEBUG_LOG("SDL2.0Application: Screen width = " << windowWidth << "; Screen height = " << windowHeight);
}

bool SDL2_0Application::initialiseSdl()
{
    Uint32 subsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK;
    if (audioApi == L"SDL")
        subsystems |= SDL_INIT_AUDIO;
    if (SDL_Init(subsystems) != 0)
    {
        DEBUG_LOG("SDL2.0Application: Could not initialise SDL.");
        const bool noVideo = SDL_WasInit(SDL_INIT_VIDEO) == 0;
        cannotStart(std::string("SDL did not start: ") + SDL_GetError(),
                    noVideo ? noDisplayAdvice : "choose another audio API with -a");
        return false;
    }
    sdlInitialised = true;
    DEBUG_LOG("SDL2.0Application: SDL Initialised");
    return true;
}

bool SDL2_0Application::checkVideoDriver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || !isOffScreenDriver(driver) || isRequestedDriver(driver, SDL_GetHint(SDL_HINT_VIDEODRIVER)))
        return true;
    // SDL falls back to these when no display answers: the game would run unseen (and unbounded).
    cannotStart(std::string("SDL chose the video driver \"") + driver + "\", which shows nothing", noDisplayAdvice);
    return false;
}

void SDL2_0Application::cannotStart(const std::string& what, const std::string& advice)
{
    const std::string line = "SDL2.0Application: Cannot draw: " + what + "; " + advice;
    DEBUG_LOG(line);
    std::cerr << applicationNameUtf8() << ": " << line << std::endl;
    startFailed = true;
    quit();
}

void SDL2_0Application::forgetStart(CmdLineParams& params)
{
    if (!startFailed)
        return;
    // A start that showed nothing is not the first run to remember.
    params.forgetFirstRun();
    keyManager.leaveFileAlone();
}

void SDL2_0Application::requestPixelFormat()
{
    SDL_DisplayMode desktop{};
    SDL_GetDesktopDisplayMode(0, &desktop);
    // 24 and 32 bits per pixel count as a 32-bit desktop.
    if (SDL_BITSPERPIXEL(desktop.format) >= 24)
    {
        DEBUG_LOG("SDL2.0Application: Display is 32bit.");
        if (SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set red pixel size to 8.");
        if (SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set green pixel size to 8.");
        if (SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set blue pixel size to 8.");
        if (SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set alpha pixel size to 8.");
    }
    else
    {
        DEBUG_LOG("SDL2.0Application: Display is 16bit.");
        if (SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set red pixel size to 5.");
        if (SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set green pixel size to 5.");
        if (SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5) != 0)
            DEBUG_LOG("SDL2.0Application: Could not set blue pixel size to 5.");
    }
    if (SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16) != 0)
        DEBUG_LOG("SDL2.0Application: Could not set depth size to 16.");
    if (SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) != 0)
        DEBUG_LOG("SDL2.0Application: Could not set double buffering.");
}

bool SDL2_0Application::createWindow()
{
    std::string title;
    wstringToChar(applicationName, title);
    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth, windowHeight,
                              SDL_WINDOW_OPENGL | (windowed ? 0 : SDL_WINDOW_FULLSCREEN));
    if (!window)
    {
        const std::string error = SDL_GetError();
        DEBUG_LOG("SDL2.0Application: Could not create window: " << error);
        cannotStart("no window (" + error + ")", noDisplayAdvice);
        return false;
    }
    DEBUG_LOG("SDL2.0Application: Window constructed.");

    if (appSettings.grabMouseOnStart)
    {
        grabMouse(true);
        DEBUG_LOG("SDL2.0Application: Grabbed mouse.");
    }
    return true;
}

bool SDL2_0Application::createContext()
{
    glContext = SDL_GL_CreateContext(window);
    if (!glContext)
    {
        const std::string error = SDL_GetError();
        DEBUG_LOG("SDL2.0Application: Could not create OpenGL context.");
        cannotStart("no OpenGL context (" + error + ")", openGlAdvice);
        return false;
    }
    DEBUG_LOG("SDL2.0Application: OpenGL context created.");

    if (vsync)
    {
        if (SDL_GL_SetSwapInterval(1) == 0)
            DEBUG_LOG("SDL2.0Application: VSync is on.");
        else
            DEBUG_LOG("SDL2.0Application: Could not set vertical sync.");
    }
    startFramePacing();
    return true;
}

bool SDL2_0Application::createDrawer()
{
    drawer = appSettings.createDrawer(drawerName);
    if (!drawer)
    {
        DEBUG_LOG("SDL2.0Application: No Drawer. Quitting.");
        cannotStart("the game made no renderer", openGlAdvice);
        return false;
    }
    drawer->init(windowWidth, windowHeight, appSettings);
    if (!drawer->isReady())
    {
        cannotStart("the renderer did not start (the lines above say why)", openGlAdvice);
        return false;
    }
    drawingAreaSize[0] = drawer->getSize()[0];
    drawingAreaSize[1] = drawer->getSize()[1];
    DEBUG_LOG("SDL2.0Application: Drawer initialised.");
    return true;
}

void SDL2_0Application::openJoysticks()
{
    SDL_JoystickEventState(SDL_ENABLE);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_Joystick* joystick = SDL_JoystickOpen(i))
            joysticks.push_back(joystick);
    DEBUG_LOG("SDL2.0Application: Initialised " << joysticks.size() << " joysticks.");
}

void SDL2_0Application::startAudio()
{
    if (audioApi == L"SDL")
    {
        audioDevice = std::make_shared<SDL2_0AudioDevice>();
        DEBUG_LOG("SDL2.0Application: Using SDL2.0AudioDevice for sound");
    }
    else
    {
        audioDevice = std::make_shared<PortAudioDevice>();
        DEBUG_LOG("SDL2.0Application: Using PortAudioDevice for sound");
    }
    audioDevice->setAPI(audioApi);
    audioDevice->setCallback(this);

    sounder = appSettings.createSounder();
    if (sounder)
    {
        sounder->numInputs = audioDevice->getNumInputs();
        sounder->numOutputs = audioDevice->getNumOutputs();
        sounder->sampleRate = audioDevice->getSampleRate();
    }
    DEBUG_LOG("SDL2.0Application: Sounder initialised.");

    if (audioDevice->start())
        DEBUG_LOG("SDL2.0Application: Audio device started.");
    else
        DEBUG_LOG("SDL2.0Application: Could not start audio device.");
    // The SDL device settles its channel counts and rate when it opens. Its thread may already be
    // reading them, so a value is only written when the device changed it.
    if (audioApi == L"SDL" && sounder)
    {
        if (sounder->numInputs != audioDevice->getNumInputs())
            sounder->numInputs = audioDevice->getNumInputs();
        if (sounder->numOutputs != audioDevice->getNumOutputs())
            sounder->numOutputs = audioDevice->getNumOutputs();
        if (sounder->sampleRate != audioDevice->getSampleRate())
            sounder->sampleRate = audioDevice->getSampleRate();
    }
    DEBUG_LOG("SDL2.0Application: Audio device num channels: " << audioDevice->getNumInputs() << "(in) "
                                                                 << audioDevice->getNumOutputs() << "(out)");
    DEBUG_LOG("SDL2.0Application: Audio device samplerate: " << audioDevice->getSampleRate());
}

void SDL2_0Application::initialiseImages()
{
    // PNG is what the game's images are made of; without it SDL_image is of no use.
    const int imageFormats = IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG);
    imageInitialised = true;
    if ((imageFormats & IMG_INIT_PNG) == 0)
        DEBUG_LOG("SDL2.0Application: Could not initialise SDL_image. Error: " << IMG_GetError());
    else
        DEBUG_LOG("SDL2.0Application: SDL_image initialised.");
}

void SDL2_0Application::startLoadingScreen()
{
    static GameStateCreator<LoadingScreen> loadingScreenCreator;
    currentState = loadingScreenCreator.create(*this, sounder);
    if (auto* loadingScreen = dynamic_cast<LoadingScreen*>(currentState.get()))
        loadingScreen->setColours(appSettings.backgroundColour[0], appSettings.backgroundColour[1],
                                  appSettings.backgroundColour[2], appSettings.litColour[0], appSettings.litColour[1],
                                  appSettings.litColour[2], appSettings.unlitColour[0], appSettings.unlitColour[1],
                                  appSettings.unlitColour[2], appSettings.fadeColour[0], appSettings.fadeColour[1],
                                  appSettings.fadeColour[2]);
}

bool SDL2_0Application::isUsableWindowSide(const std::wstring& value, bool isWidth)
{
    // -1 asks for the screen's size; text that is no number leaves the default in place anyway.
    int side = 0;
    if (!readInteger(value, side) || side == -1)
        return true;
    int limit = maxWindowSide;
    SDL_DisplayMode desktop{};
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
    {
        sdlInitialised = true;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0)
            limit = isWidth ? desktop.w : desktop.h;
    }
    if (side >= 1 && side <= limit)
        return true;
    // No window can be made that size (and 0 or a huge one crashed the start-up).
    refusedWindowSides.push_back(std::wstring(L"SDL2.0Application: Window ") + (isWidth ? L"width " : L"height ") +
                                 std::to_wstring(side) + L" is not between 1 and " + std::to_wstring(limit) +
                                 L"; using the screen's.");
    return false;
}

void SDL2_0Application::handleParam(const std::wstring& key, const std::wstring& value)
{
    if (key == L"width")
        readInteger(value, windowWidth);
    else if (key == L"height")
        readInteger(value, windowHeight);
    else if (key == L"window")
        windowed = true;
    else if (key == L"mute")
        mute = true;
    else if (key == L"drawer")
        drawerName = value;
    else if (key == L"audioAPI")
        audioApi = value;
    else if (key == L"debug")
        DebugFile::instance().setEnabled(true);
    else if (key == L"help")
    {
        helpRequested = true;
        quit();
    }
}

void SDL2_0Application::processAudio(float* inputs, float* outputs, int frameCount)
{
    if (!sounder)
        return;
    sounder->render(inputs, outputs, frameCount);
    // Muted, the sounder still runs (its queues keep draining) but nothing is heard. mute is
    // set while the options are parsed, before any device starts.
    if (mute)
        std::fill(outputs, outputs + static_cast<size_t>(frameCount) * static_cast<size_t>(sounder->numOutputs), 0.0f);
}

void SDL2_0Application::audioDeviceAboutToStart(int numInputs, int numOutputs, double sampleRate)
{
    if (sounder)
        sounder->prepareToPlay(numInputs, numOutputs, sampleRate);
}

// Without vertical sync the loop would draw as fast as it can and keep a core busy for a game of
// 60 ticks a second: the frames are paced to the display's refresh rate instead. The ticks keep
// following the clock through the accumulator; only the idle time between frames changes.
// OSTREL_FRAME_PACING=0 in the environment switches this off (to measure what it saves).
void SDL2_0Application::startFramePacing()
{
    framePeriod = std::chrono::steady_clock::duration::zero();
    if (vsync && SDL_GL_GetSwapInterval() != 0)
        return;
    const char* setting = std::getenv("OSTREL_FRAME_PACING");
    if (setting && std::strcmp(setting, "0") == 0)
        return;
    SDL_DisplayMode mode{};
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    int rate = 0;
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0)
        rate = mode.refresh_rate;
    if (rate <= 0)
        rate = 60;
    framePeriod = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
    DEBUG_LOG("SDL2.0Application: Pacing frames at " << rate << " Hz.");
}

void SDL2_0Application::paceFrame()
{
    if (framePeriod == std::chrono::steady_clock::duration::zero())
        return;
    // The deadlines follow one another exactly, so the frames average the period even though
    // each sleep ends a little late; after a long frame the schedule starts again from now.
    const auto now = std::chrono::steady_clock::now();
    nextFrame += framePeriod;
    if (nextFrame + framePeriod < now)
        nextFrame = now;
    else if (nextFrame > now)
        std::this_thread::sleep_until(nextFrame);
}

void SDL2_0Application::run()
{
    DEBUG_LOG("SDL2.0Application: Event loop started.");
    nextFrame = std::chrono::steady_clock::now();
    while (!quitRequested)
        frame();
    DEBUG_LOG("SDL2.0Application: Event loop finished.");
}

void SDL2_0Application::frame()
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        dispatch(event);

    const uint32_t ticks = getTicks();
    const float frameTime = static_cast<float>(static_cast<uint32_t>(ticks - lastTicks)) * 0.001f;
    lastTicks = ticks;
    smoothedFrameTime += (frameTime - smoothedFrameTime) * frameTimeSmoothing;
    accumulator += smoothedFrameTime;
    if (accumulator > maxAccumulator)
        accumulator = maxAccumulator;
    while (accumulator >= tickSeconds)
    {
        if (currentState)
            currentState->update();
        accumulator -= tickSeconds;
    }

    if (drawer)
        drawer->beginFrame();
    if (currentState)
        currentState->draw(drawer, accumulator / tickSeconds);
    if (drawer)
        drawer->endFrame();
    if (window)
        SDL_GL_SwapWindow(window);
    paceFrame();
}

// The current state is read anew for every call: a state change inside one call sends the next
// call, even of the same event, to the new state.
void SDL2_0Application::dispatch(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_QUIT:
        quitRequested = true;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            SDL_SetModState(KMOD_NONE);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        const bool down = event.type == SDL_KEYDOWN;
        if (!down || !event.key.repeat)
        {
            keyManager.getActionsForKeyEvent(event.key.keysym, actionScratch);
            const std::wstring keyName = SDL2_0KeyManager::getKeyName(event.key.keysym.sym);
            const int modifiers = SDL2_0KeyManager::getModifiers(event.key.keysym.mod);
            if (actionScratch.empty())
                actionScratch.emplace_back();
            for (const std::wstring& action : actionScratch)
                if (currentState)
                {
                    if (down)
                        currentState->keyDown(action, keyName, modifiers);
                    else
                        currentState->keyUp(action, keyName, modifiers);
                }
        }
        if (down)
            DEBUG_LOG("SDL2.0Application: Received key event: " << event.key.keysym.sym << " : " << event.key.keysym.mod);
        break;
    }
    case SDL_MOUSEMOTION:
        if (currentState)
            currentState->mouseMove(toDrawingArea(event.motion.x, event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (currentState)
            currentState->mouseDown(event.button.button, toDrawingArea(event.button.x, event.button.y));
        break;
    case SDL_MOUSEBUTTONUP:
        if (currentState)
            currentState->mouseUp(event.button.button, toDrawingArea(event.button.x, event.button.y));
        break;
    case SDL_MOUSEWHEEL:
        if (currentState)
            currentState->mouseWheel(event.wheel.y > 0);
        break;
    case SDL_JOYAXISMOTION:
    {
        keyManager.getActionsForJoystickAxis(event.jaxis, actionScratch);
        const float value = static_cast<float>(event.jaxis.value) * 0.000030517578125f;
        if (actionScratch.empty())
            actionScratch.emplace_back();
        for (const std::wstring& action : actionScratch)
            if (currentState)
                currentState->joystickAxis(action, value, static_cast<unsigned int>(event.jaxis.which),
                                           event.jaxis.axis);
        break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    {
        const std::wstring name = SDL2_0KeyManager::getJoystickButtonName(event.jbutton);
        keyManager.getActionsForJoystickButton(event.jbutton, actionScratch);
        if (actionScratch.empty())
            actionScratch.emplace_back();
        for (const std::wstring& action : actionScratch)
            if (currentState)
            {
                if (event.type == SDL_JOYBUTTONDOWN)
                    currentState->keyDown(action, name, 0);
                else
                    currentState->keyUp(action, name, 0);
            }
        break;
    }
    case SDL_JOYHATMOTION:
    {
        // A hat reports releases: its new position, or the plain name when centred.
        const std::wstring name = SDL2_0KeyManager::getJoystickHatName(event.jhat);
        keyManager.getActionsForJoystickHat(event.jhat, actionScratch);
        if (actionScratch.empty())
            actionScratch.emplace_back();
        for (const std::wstring& action : actionScratch)
            if (currentState)
                currentState->keyUp(action, name, 0);
        break;
    }
    default:
        break;
    }
}

namespace
{
// The drawing area and viewport the drawer fitted into the window at init (its getSize is the area
// after ExtendHeight), so that the pointer maps through the viewport and not through the bars.
DrawingArea mouseMapping(Drawer& drawer, int aspectMode)
{
    const float* windowSize = drawer.getWindowSize();
    DrawingArea area;
    area.width = drawer.getSize()[0];
    area.height = drawer.getSize()[1];
    area.fitViewport(static_cast<int>(windowSize[0]), static_cast<int>(windowSize[1]), aspectMode);
    return area;
}
}

Point SDL2_0Application::toDrawingArea(int x, int y) const
{
    if (!drawer)
        return Point(static_cast<float>(x), static_cast<float>(y));
    Point position;
    mouseMapping(*drawer, appSettings.aspectMode).windowToArea(static_cast<float>(x), static_cast<float>(y), position.x,
                                                                position.y);
    return position;
}

void SDL2_0Application::quit()
{
    quitRequested = true;
    DEBUG_LOG("SDL2.0Application: quit() called.");
}

void SDL2_0Application::setMousePosition(const Point& position)
{
    if (!window || !drawer)
        return;
    float x = 0.0f, y = 0.0f;
    mouseMapping(*drawer, appSettings.aspectMode).areaToWindow(position.x, position.y, x, y);
    SDL_WarpMouseInWindow(window, static_cast<int>(x), static_cast<int>(y));
}

void SDL2_0Application::grabMouse(bool grab)
{
    if (window)
        SDL_SetWindowGrab(window, grab ? SDL_TRUE : SDL_FALSE);
}

void SDL2_0Application::changeState(const std::wstring& requested)
{
    const std::wstring& name = requested == startStateAlias ? startStateName : requested;
    const auto found = stateCreators.find(name);
    if (found == stateCreators.end())
    {
        DEBUG_LOG("SDL2_0Application: Could not find a GameStateCreator for " << name);
        return;
    }
    // The old state goes first, so that it can give up what the new one takes (sockets, threads).
    const std::wstring newName = name;
    currentState.reset();
    currentState = found->second->create(*this, sounder);
    DEBUG_LOG("SDL2_0Application: New state created: " << newName);
    smoothedFrameTime = tickSeconds;
}

void SDL2_0Application::registerGameState(const std::wstring& name, GameStateCreatorBase* creator, bool isStartState)
{
    stateCreators.emplace(name, creator);
    if (isStartState)
        startStateName = name;
}

uint32_t SDL2_0Application::getTicks()
{
    return SDL_GetTicks();
}

void SDL2_0Application::setAudioDevice(std::shared_ptr<AudioDevice> device)
{
    if (audioDevice)
        audioDevice->stop();
    audioDevice = std::move(device);
    if (audioDevice)
        audioDevice->setCallback(this);
}

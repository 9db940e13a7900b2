#pragma once

#include "AppSettings.h"
#include "Application.h"
#include "CmdLineCallback.h"
#include "ResourceLists.h"
#include "SDL2.0Backend/SDL2.0KeyManager.h"
#include "sound/AudioDevice.h"

#include <SDL.h>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GameState;
class Sounder;

// The application on SDL2: window, OpenGL context, events, joysticks and timer. Everything runs
// on the main thread except processAudio, which the audio device calls on its own thread; the
// sounder it reaches exists before the device starts and goes only after the device stopped.
class SDL2_0Application : public Application, public CmdLineCallback, public AudioDeviceCallback
{
public:
    SDL2_0Application();
    ~SDL2_0Application() override;

    SDL2_0Application(const SDL2_0Application&) = delete;
    SDL2_0Application& operator=(const SDL2_0Application&) = delete;

    void initialise(CmdLineParams& params) override;
    void processAudio(float* inputs, float* outputs, int frameCount) override;
    void audioDeviceAboutToStart(int numInputs, int numOutputs, double sampleRate) override;
    void run() override;
    void quit() override;
    void setMousePosition(const Point& position) override;
    void grabMouse(bool grab) override;
    void changeState(const std::wstring& name) override;
    void registerGameState(const std::wstring& name, GameStateCreatorBase* creator, bool isStartState) override;
    uint32_t getTicks() override;
    AppSettings& getAppSettings() override { return appSettings; }
    ResourceLists& getResourceLists() override { return resourceLists; }
    std::shared_ptr<GlobalData> getGlobalData() override { return globalData; }
    const float* getDrawingAreaSize() override { return drawingAreaSize; }
    std::shared_ptr<AudioDevice> getAudioDevice() override { return audioDevice; }
    void setAudioDevice(std::shared_ptr<AudioDevice> device) override;

    // The application's own options.
    void handleParam(const std::wstring& key, const std::wstring& value) override;

    // Registers the application's own options with their defaults, the application receiving them.
    void addParams(CmdLineParams& params);

    bool isQuitRequested() const { return quitRequested; }
    // True when the start stopped because the game could not be shown.
    bool hasStartFailed() const { return startFailed; }
    int getWindowWidth() const { return windowWidth; }
    int getWindowHeight() const { return windowHeight; }
    bool isWindowed() const { return windowed; }
    bool isMuted() const { return mute; }
    const std::wstring& getDrawerName() const { return drawerName; }
    const std::wstring& getAudioApi() const { return audioApi; }
    std::shared_ptr<GameState> getCurrentState() const { return currentState; }
    SDL_Window* getWindow() const { return window; }

private:
    // The steps of initialise, in order; those giving false end the start (quit is requested).
    bool readOptions(CmdLineParams& params);
    void findScreenSize();
    bool initialiseSdl();
    // False when SDL fell back to a driver that shows nothing, unasked.
    bool checkVideoDriver();
    void requestPixelFormat();
    bool createWindow();
    bool createContext();
    bool createDrawer();
    void openJoysticks();
    void startAudio();
    void initialiseImages();
    void startLoadingScreen();
    // The game cannot be shown: says why and what to do on standard error and in the log, and
    // quits; the start is then a failure.
    void cannotStart(const std::string& what, const std::string& advice);
    // After a failed start: the settings files stay as they were before it.
    void forgetStart(CmdLineParams& params);

    void frame();
    // Without vertical sync, sleeps out the rest of the frame's display period.
    void paceFrame();
    void startFramePacing();
    void dispatch(const SDL_Event& event);
    // Whether a width or height option's value can be a window side: -1, or 1 up to the screen's
    // size. A refusal is noted in refusedWindowSides and logged after the options are parsed.
    bool isUsableWindowSide(const std::wstring& value, bool isWidth);
    Point toDrawingArea(int x, int y) const;

    SDL_Window* window = nullptr;
    SDL_GLContext glContext = nullptr;
    AppSettings appSettings;
    ResourceLists resourceLists;
    std::shared_ptr<GlobalData> globalData;
    float drawingAreaSize[2] = {0.0f, 0.0f};
    std::shared_ptr<AudioDevice> audioDevice;
    std::shared_ptr<Drawer> drawer;
    std::shared_ptr<Sounder> sounder;
    // Declared after the objects above so that it goes before them: the members are released in
    // reverse order, the current state first and the settings last.
    SDL2_0KeyManager keyManager;
    std::vector<std::wstring> actionScratch;
    std::vector<SDL_Joystick*> joysticks;
    std::map<std::wstring, GameStateCreatorBase*> stateCreators;
    std::shared_ptr<GameState> currentState;
    std::wstring startStateName;
    bool quitRequested = false;
    uint32_t lastTicks = 0;
    float accumulator = 0.0f;
    float smoothedFrameTime = 0.016666668f;
    int windowWidth = -1;
    int windowHeight = -1;
    std::vector<std::wstring> refusedWindowSides;
    bool windowed = false;
    bool mute = false;
    std::wstring drawerName;
    std::wstring audioApi = L"SDL";
    bool helpRequested = false;
    bool startFailed = false;
    bool vsync = true;
    // Zero while vertical sync paces the frames (or pacing is switched off).
    std::chrono::steady_clock::duration framePeriod{};
    std::chrono::steady_clock::time_point nextFrame;
    bool sdlInitialised = false;
    bool imageInitialised = false;
};

#pragma once

#include "drawing/Drawer.h"

#include <cstdint>
#include <memory>
#include <string>

class AppSettings;
class AudioDevice;
class CmdLineParams;
class GameStateCreatorBase;
class GlobalData;
class ResourceLists;

// The application shell a game runs in: it owns every long-lived object of the game and runs the
// frame loop. Everything but processAudio runs on the main thread.
class Application
{
public:
    virtual ~Application() = default;

    // The whole start-up once the parameters exist.
    virtual void initialise(CmdLineParams& params) = 0;
    // Audio callback (audio thread): hands the block to the sounder.
    virtual void processAudio(float* inputs, float* outputs, int frameCount) = 0;
    // The frame loop; returns when quitting.
    virtual void run() = 0;
    virtual void quit() = 0;
    // Position in drawing-area units.
    virtual void setMousePosition(const Point& position) = 0;
    virtual void grabMouse(bool grab) = 0;
    // Destroys the current state inside the call; "-start state-" names the registered start state.
    virtual void changeState(const std::wstring& name) = 0;
    // The creator is not owned; the first registration of a name stays.
    virtual void registerGameState(const std::wstring& name, GameStateCreatorBase* creator, bool isStartState) = 0;
    virtual uint32_t getTicks() = 0;
    virtual AppSettings& getAppSettings() = 0;
    virtual ResourceLists& getResourceLists() = 0;
    virtual std::shared_ptr<GlobalData> getGlobalData() = 0;
    // Width and height of the drawing area.
    virtual const float* getDrawingAreaSize() = 0;
    virtual std::shared_ptr<AudioDevice> getAudioDevice() = 0;
    // Stops the current device and takes the new one, not started.
    virtual void setAudioDevice(std::shared_ptr<AudioDevice> device) = 0;
};

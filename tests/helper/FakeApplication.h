#pragma once

// Just enough application for the library's and the game's states, in tests and benchmarks: the
// settings, the resource lists, the drawing-area size, and what the states ask of it (state
// changes, registrations, quits) kept for the test to read. No window, no sound, no clock.

#include "AppSettings.h"
#include "Application.h"
#include "ResourceLists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport
{

class FakeApplication : public Application
{
public:
    void initialise(CmdLineParams&) override {}
    void processAudio(float*, float*, int) override {}
    void run() override {}
    void quit() override { ++quits; }
    void setMousePosition(const Point&) override {}
    void grabMouse(bool) override {}
    void changeState(const std::wstring& name) override { changes.push_back(name); }
    void registerGameState(const std::wstring& name, GameStateCreatorBase*, bool isStartState) override
    {
        registered.push_back(name + (isStartState ? L" (start)" : L""));
    }
    uint32_t getTicks() override { return 0; }
    AppSettings& getAppSettings() override { return settings; }
    ResourceLists& getResourceLists() override { return lists; }
    std::shared_ptr<GlobalData> getGlobalData() override { return globalData; }
    const float* getDrawingAreaSize() override { return area; }
    std::shared_ptr<AudioDevice> getAudioDevice() override { return nullptr; }
    void setAudioDevice(std::shared_ptr<AudioDevice>) override {}

    AppSettings settings;
    ResourceLists lists;
    std::shared_ptr<GlobalData> globalData;  // what the game's createGlobalData gave, if a test asks
    float area[2] = {1280.0f, 720.0f};
    std::vector<std::wstring> changes;
    std::vector<std::wstring> registered;
    int quits = 0;
};

}

#ifndef OSTREL_SDL2_0AUDIODEVICE_H
#define OSTREL_SDL2_0AUDIODEVICE_H

#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "sound/AudioDevice.h"

// Sound output through SDL: 16-bit samples in blocks of 4096 frames, converted to and from float
// through one buffer allocated when the device opens. SDL's audio subsystem must be initialised.
// Threads: configured, started and stopped on the main thread; the conversion runs on SDL's
// audio thread and touches only the buffer and the callback.
class SDL2_0AudioDevice : public AudioDevice
{
  public:
    static constexpr int blockFrames = 4096;

    SDL2_0AudioDevice() = default;
    ~SDL2_0AudioDevice() override;

    SDL2_0AudioDevice(const SDL2_0AudioDevice&) = delete;
    SDL2_0AudioDevice& operator=(const SDL2_0AudioDevice&) = delete;

    void setCallback(AudioDeviceCallback* newCallback) override { callback = newCallback; }
    void setNumChannels(int inputs, int outputs) override;
    void setSampleRate(double rate) override { sampleRate = rate; }
    void setAPI(const std::wstring& name) override {}
    void setDevices(const std::wstring& inputName, const std::wstring& outputName) override {}

    bool start() override;
    void stop() override;

    int getNumInputs() const override { return numInputs; }
    int getNumOutputs() const override { return numOutputs; }
    double getSampleRate() const override { return sampleRate; }
    std::wstring getAPI() const override { return apis.front(); }
    std::vector<std::wstring> getAPIs() const override { return apis; }
    std::vector<std::wstring> getInputDevices() const override { return inputDevices; }
    std::vector<std::wstring> getOutputDevices() const override { return outputDevices; }
    int getNumInputChannels(int index) const override { return 2; }
    int getNumOutputChannels(int index) const override { return 2; }

    // The block length SDL settled on, in frames; 0 while closed.
    int getBlockFrames() const { return spec ? spec->samples : 0; }

    // The 16-bit sample a float becomes on its way out: clamped to -1..1, scaled by 32767 and
    // truncated; a NaN comes out as silence.
    static Sint16 toSample(float value);

  private:
    static void SDLCALL convertCallback(void* userData, Uint8* stream, int length);
    void convert(Uint8* stream, int length);

    std::unique_ptr<SDL_AudioSpec> spec;
    AudioDeviceCallback* callback = nullptr;
    int numInputs = 0;
    int numOutputs = 2;
    double sampleRate = 44100.0;
    std::vector<std::wstring> apis{L"SDL 2.0"};
    std::vector<std::wstring> inputDevices{L"SDL Input"};
    std::vector<std::wstring> outputDevices{L"SDL Output"};
    bool open = false;
    SDL_AudioDeviceID deviceId = 0;
    std::vector<float> buffer;
};

#endif

#ifndef OSTREL_SOUND_PORTAUDIODEVICE_H
#define OSTREL_SOUND_PORTAUDIODEVICE_H

#include <string>
#include <vector>

#include <portaudio.h>

#include "sound/AudioDevice.h"

// Sound through PortAudio with a host API chosen by name. PortAudio's own buffers are handed to
// the callback. Threads: configured, started and stopped on the main thread; PortAudio's callback
// thread reads only the callback and the output channel count, which do not change while the
// stream runs.
class PortAudioDevice : public AudioDevice
{
  public:
    PortAudioDevice();
    ~PortAudioDevice() override;

    PortAudioDevice(const PortAudioDevice&) = delete;
    PortAudioDevice& operator=(const PortAudioDevice&) = delete;

    void setCallback(AudioDeviceCallback* newCallback) override { callback = newCallback; }
    void setNumChannels(int inputs, int outputs) override;
    void setSampleRate(double rate) override { sampleRate = rate; }
    void setAPI(const std::wstring& name) override;
    void setDevices(const std::wstring& inputName, const std::wstring& outputName) override;

    bool start() override;
    void stop() override;

    int getNumInputs() const override { return numInputs; }
    int getNumOutputs() const override { return numOutputs; }
    double getSampleRate() const override { return sampleRate; }
    std::wstring getAPI() const override { return apiName; }
    std::vector<std::wstring> getAPIs() const override { return apiNames; }
    std::vector<std::wstring> getInputDevices() const override { return inputDeviceNames; }
    std::vector<std::wstring> getOutputDevices() const override { return outputDeviceNames; }
    int getNumInputChannels(int index) const override;
    int getNumOutputChannels(int index) const override;

    // PortAudio's type id of the chosen host API.
    int getHostApiType() const { return hostApiType; }

  private:
    static int streamCallback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* userData);
    PaDeviceIndex findDevice(PaHostApiIndex hostApi, const std::wstring& name, bool input) const;

    PaStream* stream = nullptr;
    AudioDeviceCallback* callback = nullptr;
    std::wstring inputDeviceName = L"Default";
    std::wstring outputDeviceName = L"Default";
    int hostApiType = paDirectSound;
    int numInputs = 0;
    int numOutputs = 2;
    double sampleRate = 44100.0;
    std::wstring apiName;
    std::vector<std::wstring> apiNames;
    std::vector<std::wstring> inputDeviceNames;
    std::vector<std::wstring> outputDeviceNames;
    std::vector<int> inputChannelCounts;
    std::vector<int> outputChannelCounts;
    bool initialised = false;
    bool running = false;
};

#endif

#ifndef OSTREL_SOUND_AUDIODEVICE_H
#define OSTREL_SOUND_AUDIODEVICE_H

#include <string>
#include <vector>

// Receives every block of the audio device, on the audio system's own thread. Samples are
// interleaved 32-bit floats, nominally -1 to 1. The SDL device passes one buffer as both inputs
// and outputs, so an implementation must not assume they are distinct.
class AudioDeviceCallback
{
  public:
    virtual ~AudioDeviceCallback() = default;

    virtual void processAudio(float* inputs, float* outputs, int frameCount) = 0;
    // Called by start(), on the thread that starts the device, after the device settled its channel
    // counts and rate and before the first processAudio: a PortAudio output that refuses 44100 Hz
    // runs at 48000, and whatever renders must know that before it renders.
    virtual void audioDeviceAboutToStart(int numInputs, int numOutputs, double sampleRate) {}
};

// A sound output (and optional input) of one audio API. Configured and started from the main
// thread; the callback runs on the audio thread and the device itself takes no lock.
class AudioDevice
{
  public:
    // Implementations stop the device if it runs.
    virtual ~AudioDevice() = default;

    // The callback is not owned.
    virtual void setCallback(AudioDeviceCallback* callback) = 0;
    virtual void setNumChannels(int inputs, int outputs) = 0;
    virtual void setSampleRate(double rate) = 0;
    virtual void setAPI(const std::wstring& name) = 0;
    virtual void setDevices(const std::wstring& inputName, const std::wstring& outputName) = 0;

    virtual bool start() = 0;
    virtual void stop() = 0;

    virtual int getNumInputs() const = 0;
    virtual int getNumOutputs() const = 0;
    virtual double getSampleRate() const = 0;
    virtual std::wstring getAPI() const = 0;
    virtual std::vector<std::wstring> getAPIs() const = 0;
    virtual std::vector<std::wstring> getInputDevices() const = 0;
    virtual std::vector<std::wstring> getOutputDevices() const = 0;
    // Channel counts of the device at that index of getInputDevices() / getOutputDevices().
    virtual int getNumInputChannels(int index) const = 0;
    virtual int getNumOutputChannels(int index) const = 0;
};

#endif

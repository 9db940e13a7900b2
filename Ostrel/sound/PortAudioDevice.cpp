/*
 * Opens a PortAudio stream on a host API and devices chosen by name, and hands its blocks to the
 * callback. The constructor initialises the library and lists the APIs that have devices, setAPI()
 * picks one of them and lists its devices, and start() turns the stored names into device indices
 * and opens the stream. Devices, channel counts, rate and API are only stored by their setters, so
 * a change made while the stream runs waits for the next start().
 */
#include "sound/PortAudioDevice.h"

#include <algorithm>
#include <cstring>

#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

namespace
{
// A null text gives an empty string.
std::wstring widen(const char* text)
{
    std::wstring out;
    if (text != nullptr)
        charToWstring(text, out);
    return out;
}

// One spelling of a host API name, with the PortAudio type it selects.
struct ApiName
{
    const wchar_t* given;
    int type;
    // The name kept in apiName and returned by getAPI(), whichever spelling was given.
    const wchar_t* stored;
};

// Names are compared exactly, case included, so each accepted spelling needs its own row. Rows of
// one type must share the same stored name, because setAPI() also searches by type and takes the
// first row it finds.
const ApiName apiNameTable[] = {
    {L"DirectSound", paDirectSound, L"Windows DirectSound"},
    {L"Windows DirectSound", paDirectSound, L"Windows DirectSound"},
    {L"ASIO", paASIO, L"ASIO"},
    {L"MME", paMME, L"MME"},
    {L"WDM", paWDMKS, L"Windows WDM-KS"},
    {L"Windows WDM-KS", paWDMKS, L"Windows WDM-KS"},
    {L"WASAPI", paWASAPI, L"Windows WASAPI"},
    {L"Windows WASAPI", paWASAPI, L"Windows WASAPI"},
    {L"ALSA", paALSA, L"ALSA"},
    {L"JACK", paJACK, L"JACK Audio Connection Kit"},
    {L"JACK Audio Connection Kit", paJACK, L"JACK Audio Connection Kit"},
    {L"OSS", paOSS, L"OSS"},
    {L"CoreAudio", paCoreAudio, L"Core Audio"},
    {L"Core Audio", paCoreAudio, L"Core Audio"},
#ifdef __linux__
    // The names Linux users know these APIs by.
    {L"alsa", paALSA, L"ALSA"},
    {L"jack", paJACK, L"JACK Audio Connection Kit"},
    {L"oss", paOSS, L"OSS"},
#endif
};

// Used for the log only. A type without a label gives null, and start() then logs the number
// instead.
const char* apiLabel(int type)
{
    switch (type)
    {
    case paDirectSound: return "DirectSound";
    case paMME: return "MME";
    case paASIO: return "ASIO";
    case paCoreAudio: return "CoreAudio";
    case paOSS: return "OSS";
    case paALSA: return "ALSA";
    case paWDMKS: return "WDM";
    case paJACK: return "JACK";
    case paWASAPI: return "WASAPI";
    default: return nullptr;
    }
}
} // namespace

PortAudioDevice::PortAudioDevice()
{
    // On failure initialised stays false. setAPI() then makes no PortAudio queries, start()
    // refuses, and the destructor leaves out Pa_Terminate, which must only pair with a successful
    // Pa_Initialize.
    if (Pa_Initialize() != paNoError)
    {
        DEBUG_LOG("PortAudioDevice Error: Could not initialise.");
        return;
    }
    initialised = true;
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex i = 0; i < count; ++i)
    {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
        // An API without devices could not be opened, so it is not offered.
        if (info != nullptr && info->deviceCount > 0)
            apiNames.push_back(widen(info->name));
    }
    setAPI(L"DirectSound");
}

PortAudioDevice::~PortAudioDevice()
{
    // The stream has to be gone before the library is shut down and before this object, which the
    // stream callback uses, is destroyed.
    stop();
    if (initialised)
        Pa_Terminate();
}

void PortAudioDevice::setNumChannels(int inputs, int outputs)
{
    numInputs = inputs;
    numOutputs = outputs;
}

void PortAudioDevice::setDevices(const std::wstring& inputName, const std::wstring& outputName)
{
    inputDeviceName = inputName;
    outputDeviceName = outputName;
}

void PortAudioDevice::setAPI(const std::wstring& name)
{
    // These values remain when no row matches, so on Windows an unknown name selects DirectSound.
    hostApiType = paDirectSound;
    apiName = L"Windows DirectSound";
    bool known = false;
    for (const ApiName& entry : apiNameTable)
    {
        if (name == entry.given)
        {
            hostApiType = entry.type;
            apiName = entry.stored;
            known = true;
            break;
        }
    }
#ifndef _WIN32
    // DirectSound exists only on Windows; elsewhere falling back on it would leave the game silent.
    if (!known && initialised)
    {
        // Without a default host API the info is null and the DirectSound values stay.
        if (const PaHostApiInfo* fallback = Pa_GetHostApiInfo(Pa_GetDefaultHostApi()))
        {
            DEBUG_LOG("PortAudioDevice: Unknown API name \"" << name << "\"; using the default host API");
            hostApiType = fallback->type;
            // PortAudio's own name serves a type that has no row in the table; otherwise the loop
            // below replaces it with the stored name.
            apiName = widen(fallback->name);
            for (const ApiName& entry : apiNameTable)
                if (entry.type == hostApiType)
                {
                    apiName = entry.stored;
                    break;
                }
        }
    }
#endif
    DEBUG_LOG("PortAudioDevice: API set to " << apiName);

    // PortAudio reports a missing API as a negative index, and paHostApiNotFound is negative too,
    // so one test covers both that case and a library that never initialised.
    const PaHostApiIndex hostApi =
        initialised ? Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(hostApiType)) : paHostApiNotFound;
    if (hostApi < 0)
    {
        DEBUG_LOG("PortAudioDevice: Unable to set\tAPI to " << apiName);
        return;
    }

    // Names and channel counts are cleared and filled together, because an index into a name list
    // must fit the count list of the same direction.
    inputDeviceNames.clear();
    outputDeviceNames.clear();
    inputChannelCounts.clear();
    outputChannelCounts.clear();
    DEBUG_LOG("PortAudioDevice: Devices for " << apiName << " API follow");
    const PaHostApiInfo* apiInfo = Pa_GetHostApiInfo(hostApi);
    for (int i = 0; apiInfo != nullptr && i < apiInfo->deviceCount; ++i)
    {
        // PortAudio numbers devices across all its APIs, while i counts within this one.
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(hostApi, i);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr)
            continue;
        const std::wstring deviceName = widen(info->name);
        // A device with both directions enters both lists, and one with a single direction only
        // its own. The same device can therefore have different indices in the two lists.
        if (info->maxInputChannels > 0)
        {
            inputDeviceNames.push_back(deviceName);
            inputChannelCounts.push_back(info->maxInputChannels);
            DEBUG_LOG("\tInput: " << deviceName << ":channels=" << info->maxInputChannels << ":id=" << device);
        }
        if (info->maxOutputChannels > 0)
        {
            outputDeviceNames.push_back(deviceName);
            outputChannelCounts.push_back(info->maxOutputChannels);
            DEBUG_LOG("\tOutput: " << deviceName << ":channels=" << info->maxOutputChannels << ":id=" << device);
        }
    }
}

// An index outside the list gives 0 channels.
int PortAudioDevice::getNumInputChannels(int index) const
{
    return index >= 0 && index < static_cast<int>(inputChannelCounts.size()) ? inputChannelCounts[static_cast<size_t>(index)]
                                                                             : 0;
}

int PortAudioDevice::getNumOutputChannels(int index) const
{
    return index >= 0 && index < static_cast<int>(outputChannelCounts.size())
               ? outputChannelCounts[static_cast<size_t>(index)]
               : 0;
}

// Returns the index of the first device of the API with that name. "Default" and a name that is
// not found, such as that of an unplugged device, give the API's default device, which may be
// paNoDevice. The input flag only selects which default that is.
PaDeviceIndex PortAudioDevice::findDevice(PaHostApiIndex hostApi, const std::wstring& name, bool input) const
{
    const PaHostApiInfo* apiInfo = Pa_GetHostApiInfo(hostApi);
    if (apiInfo == nullptr)
        return paNoDevice;
    const PaDeviceIndex fallback = input ? apiInfo->defaultInputDevice : apiInfo->defaultOutputDevice;
    if (name == L"Default")
        return fallback;
    for (int i = 0; i < apiInfo->deviceCount; ++i)
    {
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(hostApi, i);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info != nullptr && widen(info->name) == name)
            return device;
    }
    return fallback;
}

bool PortAudioDevice::start()
{
    // A second start() without a stop() returns false and leaves the running stream alone.
    if (!initialised || running)
        return false;
    const PaHostApiIndex hostApi = Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(hostApiType));
    if (hostApi < 0)
        return false;

    if (const char* label = apiLabel(hostApiType))
        DEBUG_LOG("PortAudioDevice: Using " << label << " API.");
    else
        DEBUG_LOG("PortAudioDevice: Using unknown API. Type ID = " << hostApiType);

    // Both directions are looked up even if one has no channels; a missing device matters only
    // where channels are asked for.
    const PaDeviceIndex inputDevice = findDevice(hostApi, inputDeviceName, true);
    DEBUG_LOG("PortAudioDevice: Input device index = " << inputDevice);
    const PaDeviceIndex outputDevice = findDevice(hostApi, outputDeviceName, false);
    DEBUG_LOG("PortAudioDevice: Output device index = " << outputDevice);

    // A host API without a default device in a direction that is asked for cannot open a stream.
    if ((numInputs > 0 && inputDevice == paNoDevice) || (numOutputs > 0 && outputDevice == paNoDevice))
    {
        DEBUG_LOG("PortAudioDevice Error: Could not open stream." << Pa_GetErrorText(paInvalidDevice));
        return false;
    }

    PaStreamParameters inputParameters{};
    // Without input channels the structure stays zeroed and Pa_OpenStream gets null in its place,
    // which makes an output-only stream.
    if (numInputs > 0)
    {
        inputParameters.device = inputDevice;
        inputParameters.channelCount = numInputs;
        inputParameters.sampleFormat = paFloat32;
        inputParameters.suggestedLatency = Pa_GetDeviceInfo(inputDevice)->defaultLowInputLatency;
    }
    PaStreamParameters outputParameters{};
    if (numOutputs > 0)
    {
        outputParameters.device = outputDevice;
        outputParameters.channelCount = numOutputs;
        outputParameters.sampleFormat = paFloat32;
        outputParameters.suggestedLatency = Pa_GetDeviceInfo(outputDevice)->defaultLowOutputLatency;
        // Only a refused rate is handled here; other errors are left for Pa_OpenStream to report.
        // The probe covers the output alone.
        if (Pa_IsFormatSupported(nullptr, &outputParameters, sampleRate) == paInvalidSampleRate)
        {
            DEBUG_LOG("44100Hz samplerate not supported, using 48000Hz.");
            // Stored in the member, so the stream, the callback and getSampleRate() agree on the
            // rate, and later starts begin with it too.
            sampleRate = 48000.0;
            if (Pa_IsFormatSupported(nullptr, &outputParameters, sampleRate) == paInvalidSampleRate)
                DEBUG_LOG("48000Hz not supported either?");
        }
    }

    // The block size is left to PortAudio, so frameCount may differ from call to call. The stream
    // keeps this pointer and must be closed before the object goes away.
    const PaError opened = Pa_OpenStream(&stream, numInputs > 0 ? &inputParameters : nullptr,
                                         numOutputs > 0 ? &outputParameters : nullptr, sampleRate,
                                         paFramesPerBufferUnspecified, paNoFlag, &PortAudioDevice::streamCallback, this);
    if (opened != paNoError)
    {
        DEBUG_LOG("PortAudioDevice Error: Could not open stream." << Pa_GetErrorText(opened));
        stream = nullptr;
        return false;
    }
    if (callback != nullptr)
        callback->audioDeviceAboutToStart(numInputs, numOutputs, sampleRate);
    if (Pa_StartStream(stream) != paNoError)
    {
        DEBUG_LOG("PortAudioDevice Error: Could not start stream.");
        // Closing the opened stream frees it and lets start() be tried again.
        Pa_CloseStream(stream);
        stream = nullptr;
        return false;
    }
    DEBUG_LOG("PortAudioDevice: Stream started successfully");
    running = true;
    return true;
}

void PortAudioDevice::stop()
{
    if (!running)
        return;
    // Pa_StopStream waits for pending buffers to play out, so the callback is no longer running
    // when the stream is closed.
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
    running = false;
}

// PortAudio takes a plain function, so the object arrives through userData.
int PortAudioDevice::streamCallback(const void* input, void* output, unsigned long frameCount,
                                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData)
{
    auto* device = static_cast<PortAudioDevice*>(userData);
    auto* out = static_cast<float*>(output);
    // The voices add to the buffer, so it must start as silence; it is also what plays when no
    // callback is set. For 256 stereo frames this clears 256 * 2 * 4 = 2048 bytes. The output is
    // null for a stream without outputs.
    if (out != nullptr)
        std::memset(out, 0, frameCount * static_cast<size_t>(device->numOutputs) * sizeof(float));
    // The cast only fits the interface, whose inputs are not const. The input is null when the
    // stream has no input channels.
    if (device->callback != nullptr)
        device->callback->processAudio(const_cast<float*>(static_cast<const float*>(input)), out,
                                       static_cast<int>(frameCount));
    return paContinue;
}

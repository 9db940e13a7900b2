#include "SDL2.0Backend/SDL2.0AudioDevice.h"

#include <algorithm>

#include "helper/DebugFile.h"

SDL2_0AudioDevice::~SDL2_0AudioDevice()
{
    stop();
}

void SDL2_0AudioDevice::setNumChannels(int inputs, int outputs)
{
    numInputs = inputs;
    numOutputs = outputs;
}

bool SDL2_0AudioDevice::start()
{
    if (open)
        return false;

    SDL_AudioSpec desired{};
    desired.freq = static_cast<int>(sampleRate);
    desired.format = AUDIO_S16LSB;
    desired.channels = static_cast<Uint8>(std::clamp(std::max(numInputs, numOutputs), 1, 8));
    desired.samples = blockFrames;
    desired.callback = &SDL2_0AudioDevice::convertCallback;
    desired.userdata = this;
    DEBUG_LOG("SDL2.0AudioDevice: Desired audioSpec: " << numInputs << "(in) " << numOutputs
                                                         << "(out); samplerate: " << sampleRate);

    // SDL converts rate, format and channel layout itself: the sounders render at a fixed rate into
    // the channel count they were told, so only the block length may differ from the request.
    auto obtained = std::make_unique<SDL_AudioSpec>();
    deviceId = SDL_OpenAudioDevice(nullptr, 0, &desired, obtained.get(), SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (deviceId == 0)
    {
        DEBUG_LOG("SDL2.0AudioDevice: Could not open audio device:" << SDL_GetError());
        return false;
    }

    numInputs = obtained->channels;
    numOutputs = obtained->channels;
    sampleRate = obtained->freq;
    if (obtained->freq != desired.freq || obtained->format != desired.format ||
        obtained->channels != desired.channels || obtained->samples != desired.samples)
        DEBUG_LOG("SDL2.0AudioDevice: Obtained audioSpec different to requested.");

    buffer.assign(static_cast<size_t>(obtained->channels) * std::max<Uint16>(obtained->samples, 1), 0.0f);
    spec = std::move(obtained);
    open = true;
    // The device opens paused: no block is asked for until it is unpaused.
    if (callback != nullptr)
        callback->audioDeviceAboutToStart(numInputs, numOutputs, sampleRate);
    SDL_PauseAudioDevice(deviceId, 0);
    return true;
}

void SDL2_0AudioDevice::stop()
{
    if (!open)
        return;
    SDL_PauseAudioDevice(deviceId, 1);
    // Waits for the audio thread to finish its block, so the buffer is free to go.
    SDL_CloseAudioDevice(deviceId);
    deviceId = 0;
    spec.reset();
    buffer.clear();
    buffer.shrink_to_fit();
    open = false;
}

Sint16 SDL2_0AudioDevice::toSample(float value)
{
    if (!(value == value))
        return 0;
    return static_cast<Sint16>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
}

void SDLCALL SDL2_0AudioDevice::convertCallback(void* userData, Uint8* stream, int length)
{
    static_cast<SDL2_0AudioDevice*>(userData)->convert(stream, length);
}

void SDL2_0AudioDevice::convert(Uint8* stream, int length)
{
    const int channels = spec->channels;
    const int totalFrames = length / 2 / channels;
    // SDL hands over the block length it promised; should it ever pass more, the rest is made in
    // pieces through the same buffer rather than by allocating on the audio thread.
    const int pieceFrames = static_cast<int>(buffer.size()) / channels;
    for (int done = 0; done < totalFrames; done += pieceFrames)
    {
        const int frames = std::min(pieceFrames, totalFrames - done);
        Uint8* bytes = stream + static_cast<size_t>(done) * channels * 2;
        const int samples = frames * channels;
        for (int i = 0; i < samples; ++i)
        {
            const auto value = static_cast<Sint16>(static_cast<Uint16>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
            buffer[static_cast<size_t>(i)] = value / 32767.0f;
        }
        if (callback != nullptr)
            callback->processAudio(buffer.data(), buffer.data(), frames);
        for (int i = 0; i < samples; ++i)
        {
            const auto value = static_cast<Uint16>(toSample(buffer[static_cast<size_t>(i)]));
            bytes[2 * i] = static_cast<Uint8>(value & 0xFF);
            bytes[2 * i + 1] = static_cast<Uint8>(value >> 8);
        }
    }
}

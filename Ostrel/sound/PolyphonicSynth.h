#ifndef OSTREL_SOUND_POLYPHONICSYNTH_H
#define OSTREL_SOUND_POLYPHONICSYNTH_H

#include <array>
#include <cstddef>
#include <iostream>
#include <type_traits>
#include <utility>

// A fixed array of voices sharing one parameter set. The owner reaches the voices directly to
// find an idle one for each note; render() skips the idle voices.
// Voices that can render two at once say so with a static renderPair(a, b, buffer, count).
template <typename Voice, typename = void>
struct rendersInPairs : std::false_type
{
};
template <typename Voice>
struct rendersInPairs<Voice, std::void_t<decltype(Voice::renderPair(std::declval<Voice&>(), std::declval<Voice&>(),
                                                                    static_cast<float*>(nullptr), 0))>>
    : std::true_type
{
};

template <typename Voice, std::size_t NumVoices>
class PolyphonicSynth
{
  public:
    static constexpr std::size_t numVoices = NumVoices;

    void render(float* buffer, int count)
    {
        if constexpr (rendersInPairs<Voice>::value)
        {
            // Sounding voices two at a time, in voice order, so the sum is the same as one by one.
            Voice* waiting = nullptr;
            for (Voice& voice : voices)
            {
                if (!voice.isPlaying())
                    continue;
                if (waiting == nullptr)
                {
                    waiting = &voice;
                    continue;
                }
                Voice::renderPair(*waiting, voice, buffer, count);
                waiting = nullptr;
            }
            if (waiting != nullptr)
                waiting->render(buffer, count);
        }
        else
        {
            for (Voice& voice : voices)
                if (voice.isPlaying())
                    voice.render(buffer, count);
        }
    }

    // Sets every voice's parameters from values, raw, in the voices' parameter index order.
    void applyParameters(int count, const float* values)
    {
        if (count != voices[0].getNumParameters())
        {
            std::cout << "PolyphonicSynth: Number of parameters in file does not match synth's number of parameters."
                      << std::endl;
            return;
        }
        for (int index = 0; index < count; ++index)
        {
            const auto name = voices[0].getParameterName(index);
            for (Voice& voice : voices)
                voice.setParameter(name, values[index], true);
        }
    }

    // Every voice's output rate (for voices that have one).
    void setSampleRate(double rate)
    {
        for (Voice& voice : voices)
            voice.setSampleRate(rate);
    }

    std::array<Voice, NumVoices> voices;
};

#endif

#include "BeepSounder.h"

#include <cmath>

void BeepSounder::render(float*, float* outputs, int frameCount)
{
    if (pending.exchange(0, std::memory_order_relaxed) > 0)
        level = 0.3;
    // sampleRate is the device's, told before its first block: the beep sounds at 880 Hz and
    // fades in a fifth of a second whatever rate the device runs at.
    const double step = 2.0 * 3.14159265358979323846 * 880.0 / sampleRate;
    const double fade = std::exp(-25.0 / sampleRate);
    for (int frame = 0; frame < frameCount; ++frame)
    {
        const float sample = static_cast<float>(level * std::sin(phase));
        for (int channel = 0; channel < numOutputs; ++channel)
            outputs[frame * numOutputs + channel] = sample;
        phase = std::fmod(phase + step, 2.0 * 3.14159265358979323846);
        // Faded out: silence from here, without decaying into denormal numbers.
        level = level > 1e-5 ? level * fade : 0.0;
    }
}

#include "ResonatorBank.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float sampleRate = 44100.0f;
constexpr float dcCoefficient = 0.99719f;
// Added and taken away again so that decaying values flush to zero instead of going denormal.
constexpr float denormalOffset = 1e-18f;
// A delay must stay inside the line, with room for the interpolation's second sample.
constexpr float minimumDelay = 1.0f;
constexpr float maximumDelay = ResonatorBank::lineLength - 2.0f;

float readInterpolated(const float* line, float position)
{
    int i = static_cast<int>(position);
    if (i >= ResonatorBank::lineLength)
        i -= ResonatorBank::lineLength;
    const float t = position - static_cast<float>(i);
    const int next = i + 1 < ResonatorBank::lineLength ? i + 1 : 0;
    return line[i] + (line[next] - line[i]) * t;
}
} // namespace

ResonatorBank::ResonatorBank() : wetBus(2 * static_cast<size_t>(lineLength), 0.0f)
{
    for (Resonator& resonator : resonators)
    {
        resonator.left.assign(lineLength, 0.0f);
        resonator.right.assign(lineLength, 0.0f);
        resonator.readPosition = lineLength - resonator.currentDelay;
    }
}

void ResonatorBank::setFrequency(int index, float frequency)
{
    if (index < 0 || index >= numResonators || !(frequency > 0.0f) || !std::isfinite(frequency))
        return;
    Resonator& resonator = resonators[static_cast<size_t>(index)];
    resonator.frequency = frequency;
    resonator.targetDelay = std::clamp(sampleRate / frequency, minimumDelay, maximumDelay);
    resonator.delayStep = (resonator.targetDelay - resonator.currentDelay) / glideLength;
    resonator.glideRemaining = glideLength;
}

void ResonatorBank::process(float* frames, int count)
{
    count = std::min(count, lineLength);
    float* const bus = wetBus.data();
    std::fill(bus, bus + 2 * count, 0.0f);

    for (Resonator& resonator : resonators)
    {
        float* const l = resonator.left.data();
        float* const r = resonator.right.data();
        for (int frame = 0; frame < count; ++frame)
        {
            const float inLeft = frames[2 * frame];
            const float inRight = frames[2 * frame + 1];
            const float delayedLeft = readInterpolated(l, resonator.readPosition);
            const float delayedRight = readInterpolated(r, resonator.readPosition);

            float storedLeft = inLeft + delayedLeft * resonator.feedback;
            float storedRight = inRight + delayedRight * resonator.feedback;
            storedLeft += denormalOffset;
            storedLeft -= denormalOffset;
            storedRight += denormalOffset;
            storedRight -= denormalOffset;
            l[resonator.writePosition] = storedLeft;
            r[resonator.writePosition] = storedRight;

            bus[2 * frame] += (delayedLeft + inLeft) * resonator.inputGain;
            bus[2 * frame + 1] += (delayedRight + inRight) * resonator.inputGain;

            if (++resonator.writePosition == lineLength)
                resonator.writePosition = 0;
            if (resonator.glideRemaining > 0)
            {
                // Counted rather than compared, so the glide ends exactly on the target.
                resonator.currentDelay = --resonator.glideRemaining == 0
                                             ? resonator.targetDelay
                                             : resonator.currentDelay + resonator.delayStep;
            }
            float position = static_cast<float>(resonator.writePosition) - resonator.currentDelay;
            if (position < 0.0f)
                position += lineLength;
            resonator.readPosition = position < lineLength ? position : 0.0f;
        }
    }

    const float wet = mix * wetLevel;
    const float dry = 1.0f - mix;
    for (int frame = 0; frame < count; ++frame)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            float& sample = frames[2 * frame + channel];
            DcBlocker& blocker = dcBlockers[static_cast<size_t>(channel)];
            const float m = wet * bus[2 * frame + channel] + dry * sample;
            const float out = m - blocker.previousInput + dcCoefficient * blocker.previousOutput;
            blocker.previousInput = m;
            blocker.previousOutput = out;
            sample = out;
        }
    }
}

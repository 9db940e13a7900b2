#include "ResonatorBank.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float dcCoefficient = 0.99719f;
// Added and taken away again so that decaying values flush to zero instead of going denormal.
constexpr float denormalOffset = 1e-18f;
// A delay must stay inside the line, with room for the interpolation's second sample.
constexpr float minimumDelay = 1.0f;
constexpr float maximumDelay = ResonatorBank::lineLength - 2.0f;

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

void ResonatorBank::setSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate)
        return;
    const float scale = rate / sampleRate;
    sampleRate = rate;
    for (Resonator& resonator : resonators)
    {
        resonator.currentDelay = std::clamp(resonator.currentDelay * scale, minimumDelay, maximumDelay);
        resonator.targetDelay = std::clamp(resonator.targetDelay * scale, minimumDelay, maximumDelay);
        resonator.delayStep *= scale;
        const float position = static_cast<float>(resonator.writePosition) - resonator.currentDelay;
        resonator.readPosition = position < 0.0f ? position + lineLength : position;
    }
}

void ResonatorBank::process(float* frames, int count)
{
    count = std::min(count, lineLength);
    float* const bus = wetBus.data();
    std::fill(bus, bus + 2 * count, 0.0f);

    for (Resonator& resonator : resonators)
    {
        // Locals, so that writing the lines does not make the compiler reload the resonator.
        float* const l = resonator.left.data();
        float* const r = resonator.right.data();
        const float feedback = resonator.feedback;
        const float inputGain = resonator.inputGain;
        float delay = resonator.currentDelay;
        int glide = resonator.glideRemaining;
        int write = resonator.writePosition;

        // One frame; the read position is write - delay, between the samples back and back + 1
        // behind the write position. It is taken from the delay itself rather than from a float
        // position, which near the end of the line would round the fraction to 1/128 of a sample.
        const auto frameAt = [&](const float* in, float* wet, int newer, int older, float t) {
            const float delayedLeft = l[older] + (l[newer] - l[older]) * t;
            const float delayedRight = r[older] + (r[newer] - r[older]) * t;
            float storedLeft = in[0] + delayedLeft * feedback;
            float storedRight = in[1] + delayedRight * feedback;
            storedLeft += denormalOffset;
            storedLeft -= denormalOffset;
            storedRight += denormalOffset;
            storedRight -= denormalOffset;
            l[write] = storedLeft;
            r[write] = storedRight;
            wet[0] += (delayedLeft + in[0]) * inputGain;
            wet[1] += (delayedRight + in[1]) * inputGain;
        };

        int frame = 0;
        while (frame < count)
        {
            const int back = static_cast<int>(delay);
            const float t = 1.0f - (delay - static_cast<float>(back));
            int newer = write - back;
            if (newer < 0)
                newer += lineLength;

            if (glide > 0 || newer == 0)
            {
                // Gliding (the delay moves every frame) or reading across the end of the line.
                frameAt(frames + 2 * frame, bus + 2 * frame, newer, newer > 0 ? newer - 1 : lineLength - 1, t);
                if (++write == lineLength)
                    write = 0;
                if (glide > 0)
                {
                    // Counted rather than compared, so the glide ends exactly on the target.
                    delay = --glide == 0 ? resonator.targetDelay : delay + resonator.delayStep;
                }
                ++frame;
                continue;
            }

            // A steady delay: a stretch in which neither the write nor the read position wraps.
            const int stretch = std::min({count - frame, lineLength - write, lineLength - newer});
            for (int i = 0; i < stretch; ++i)
            {
                frameAt(frames + 2 * (frame + i), bus + 2 * (frame + i), newer + i, newer + i - 1, t);
                ++write;
            }
            if (write == lineLength)
                write = 0;
            frame += stretch;
        }

        resonator.currentDelay = delay;
        resonator.glideRemaining = glide;
        resonator.writePosition = write;
        const float position = static_cast<float>(write) - delay;
        resonator.readPosition = position < 0.0f ? position + lineLength : position;
    }

    const float wet = mix * wetLevel;
    const float dry = 1.0f - mix;
    for (int channel = 0; channel < 2; ++channel)
    {
        DcBlocker& blocker = dcBlockers[static_cast<std::size_t>(channel)];
        float previousInput = blocker.previousInput;
        float previousOutput = blocker.previousOutput;
        for (int frame = 0; frame < count; ++frame)
        {
            float& sample = frames[2 * frame + channel];
            const float m = wet * bus[2 * frame + channel] + dry * sample;
            const float out = m - previousInput + dcCoefficient * previousOutput;
            previousInput = m;
            previousOutput = out;
            sample = out;
        }
        blocker.previousInput = previousInput;
        blocker.previousOutput = previousOutput;
    }
}

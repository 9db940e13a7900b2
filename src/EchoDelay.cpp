/*
 * Each channel's ring adds the input to a decayed older sample, and its oldest slot is mixed into
 * the output. Both channels share one position and length, which setDelay() derives from the
 * seconds and the rate.
 */
#include "EchoDelay.h"

#include <cmath>

EchoDelay::EchoDelay() : left(lineLength, 0.0f), right(lineLength, 0.0f)
{
    setDelay(delayTime);
}

void EchoDelay::setDelay(float seconds)
{
    delayTime = seconds;
    const double samples = std::round(static_cast<double>(sampleRate) * seconds);
    // 0.66 s at 44100 Hz gives 29106. Zero, negative or NaN seconds fail the first test and give
    // 1.
    ringLength = samples >= 1.0 ? (samples <= lineLength ? static_cast<int>(samples) : lineLength) : 1;
    // A shortened ring may end before the old position.
    if (writePosition >= ringLength)
        writePosition = 0;
}

void EchoDelay::setSampleRate(float rate)
{
    // Negated so that NaN is refused too.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    sampleRate = rate;
    setDelay(delayTime);
}

void EchoDelay::process(float* frames, int count)
{
    float* const l = left.data();
    float* const r = right.data();
    const float wet = mix;
    const float dry = 1.0f - mix;
    const float keep = feedback;
    const int length = ringLength;
    int i = writePosition;
    for (int frame = 0; frame < count; ++frame)
    {
        float& inLeft = frames[2 * frame];
        float& inRight = frames[2 * frame + 1];
        // Stored before the mix overwrites the input in place.
        l[i] = l[i] * keep + inLeft;
        r[i] = r[i] * keep + inRight;
        i = i + 1 < length ? i + 1 : 0;
        // The slot written next is the oldest in the ring: that is the echo.
        inLeft = dry * inLeft + wet * l[i];
        inRight = dry * inRight + wet * r[i];
    }
    writePosition = i;
}

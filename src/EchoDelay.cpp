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
    ringLength = samples >= 1.0 ? (samples <= lineLength ? static_cast<int>(samples) : lineLength) : 1;
    if (writePosition >= ringLength)
        writePosition = 0;
}

void EchoDelay::process(float* frames, int count)
{
    float* const l = left.data();
    float* const r = right.data();
    for (int frame = 0; frame < count; ++frame)
    {
        float& inLeft = frames[2 * frame];
        float& inRight = frames[2 * frame + 1];
        const int i = writePosition;
        l[i] = l[i] * feedback + inLeft;
        r[i] = r[i] * feedback + inRight;
        writePosition = i + 1 < ringLength ? i + 1 : 0;
        // The slot written next is the oldest in the ring: that is the echo.
        inLeft = (1.0f - mix) * inLeft + mix * l[writePosition];
        inRight = (1.0f - mix) * inRight + mix * r[writePosition];
    }
}

/*
 * Runs the input through four one-pole stages in series, with the last output, scaled by the
 * resonance, subtracted from the next input. The coefficients stay as last set, while the stage
 * values carry over from one call to the next.
 */
#include "sound/LadderFilter.h"

#include <algorithm>
#include <cmath>

LadderFilter::LadderFilter()
{
    setCutoffAndResonance(cutoff, resonance);
}

void LadderFilter::setCutoffAndResonance(double newCutoff, double newResonance)
{
    cutoff = std::max(newCutoff, 50.0);
    resonance = newResonance;
    // For 11025 Hz at 44100 Hz f is 0.5, so p is 0.7 and k is 0.4.
    const double f = 2.0 * cutoff / sampleRate;
    p = f * (1.8 - 0.8 * f);
    k = 2.0 * p - 1.0;
    const double t = (1.0 - p) * 1.386249;
    const double t2 = t * t;
    r = resonance * (t2 + 12.0 + 6.0 * t) / (t2 + 12.0 - 6.0 * t);
}

double LadderFilter::process(double in)
{
    x = in - r * y4;
    y1 = x * p + x0 * p - k * y1;
    y2 = y1 * p + y1old * p - k * y2;
    y3 = y2 * p + y2old * p - k * y3;
    y4 = y3 * p + y3old * p - k * y4;
    const bool blownUp = std::isnan(y4) || (std::isinf(x) && x < 0.0);
    y4 = y4 - y4 * y4 * y4 / 6.0;
    x0 = x;
    y1old = y1;
    y2old = y2;
    y3old = y3;
    // A filter driven to infinity or NaN would stay there for good; start again from silence.
    if (blownUp || std::isinf(y4))
    {
        y1 = y2 = y3 = y4 = 0.0;
        x0 = y1old = y2old = y3old = 0.0;
    }
    return y4;
}

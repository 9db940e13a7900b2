#ifndef OSTREL_SOUND_LADDERFILTER_H
#define OSTREL_SOUND_LADDERFILTER_H

#include <cmath>

// Four-pole resonant low-pass filter with a cubic soft limit on the last stage, in double
// precision. The coefficients are cheap to recompute, so voices set them every sample; both
// operations are inline because they run per sample per voice.
class LadderFilter
{
  public:
    LadderFilter() { setCutoffAndResonance(cutoff, resonance); }

    // The per-sample coefficients of a cutoff and resonance.
    struct Coefficients
    {
        double p = 0.0;
        double k = 0.0;
        double r = 0.0;
    };

    // The cutoff is held at 50 Hz at least.
    static double limitCutoff(double cutoff) { return cutoff > 50.0 ? cutoff : 50.0; }

    static Coefficients coefficientsFor(double cutoff, double resonance, double sampleRate = 44100.0)
    {
        Coefficients c;
        const double f = 2.0 * limitCutoff(cutoff) / sampleRate;
        c.p = f * (1.8 - 0.8 * f);
        c.k = 2.0 * c.p - 1.0;
        if (resonance != 0.0)
        {
            const double t = (1.0 - c.p) * 1.386249;
            const double t2 = t * t;
            c.r = resonance * (t2 + 12.0 + 6.0 * t) / (t2 + 12.0 - 6.0 * t);
        }
        return c;
    }

    void setCutoffAndResonance(double newCutoff, double newResonance)
    {
        cutoff = limitCutoff(newCutoff);
        resonance = newResonance;
        const Coefficients c = coefficientsFor(cutoff, resonance, sampleRate);
        p = c.p;
        k = c.k;
        r = c.r;
    }

    double process(double in) { return process(in, Coefficients{p, k, r}); }

    // One sample with coefficients computed ahead, so that a voice can work out a run of
    // coefficients first and then run the filter's recursion on its own.
    double process(double in, const Coefficients& c)
    {
        // The recursion is one long chain of dependent steps per sample: each stage adds the
        // term from the stage just computed last, so that its other terms are ready by then.
        x = in - c.r * y4;
        y1 = (x0 * c.p - c.k * y1) + x * c.p;
        y2 = (y1old * c.p - c.k * y2) + y1 * c.p;
        y3 = (y2old * c.p - c.k * y3) + y2 * c.p;
        y4 = (y3old * c.p - c.k * y4) + y3 * c.p;
        const bool blownUp = std::isnan(y4) || (std::isinf(x) && x < 0.0);
        y4 = y4 - (y4 * y4) * (y4 * (1.0 / 6.0));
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

    void setSampleRate(double rate)
    {
        sampleRate = rate;
        setCutoffAndResonance(cutoff, resonance);
    }

    double getCutoff() const { return cutoff; }
    double getResonance() const { return resonance; }

  private:
    double cutoff = 440.0;
    double resonance = 0.9;
    double sampleRate = 44100.0;
    double y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;
    double x0 = 0.0, y1old = 0.0, y2old = 0.0, y3old = 0.0;
    double x = 0.0;
    double r = 0.0, p = 0.0, k = 0.0;
};

#endif

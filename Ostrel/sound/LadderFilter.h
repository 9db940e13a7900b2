#ifndef OSTREL_SOUND_LADDERFILTER_H
#define OSTREL_SOUND_LADDERFILTER_H

// Four-pole resonant low-pass filter with a cubic soft limit on the last stage, in double
// precision. The coefficients are cheap to recompute, so voices set them every sample.
class LadderFilter
{
  public:
    LadderFilter();

    void setCutoffAndResonance(double cutoff, double resonance);
    double process(double sample);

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

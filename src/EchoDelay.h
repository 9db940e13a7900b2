#ifndef BLIMMER_ECHODELAY_H
#define BLIMMER_ECHODELAY_H

#include <vector>

// Stereo feedback delay: each channel is a ring of delayTime x sampleRate samples whose oldest
// sample is mixed into the signal. The lines are allocated once; process() allocates nothing.
class EchoDelay
{
  public:
    static constexpr int lineLength = 88200;

    EchoDelay();

    // Seconds; clamped so that the ring fits the lines (at most 2 s at 44100 Hz).
    void setDelay(float seconds);
    // The output rate in Hz: the ring is made the same number of seconds long at the new rate.
    void setSampleRate(float rate);
    void setFeedback(float amount) { feedback = amount; }
    void setMix(float amount) { mix = amount; }

    float getDelay() const { return delayTime; }
    float getFeedback() const { return feedback; }
    float getMix() const { return mix; }
    // The ring length in samples.
    int getDelaySamples() const { return ringLength; }

    // In place, count interleaved stereo frames.
    void process(float* frames, int count);

  private:
    std::vector<float> left;
    std::vector<float> right;
    int writePosition = 0;
    float delayTime = 0.66f;
    float feedback = 0.66f;
    float mix = 0.33f;
    float sampleRate = 44100.0f;
    int ringLength = 29106;
};

#endif

#ifndef BLIMMER_RESONATORBANK_H
#define BLIMMER_RESONATORBANK_H

#include <array>
#include <cstddef>
#include <vector>

// Eight stereo comb resonators tuned by frequency, summed on a wet bus, mixed with the dry signal
// and DC-blocked. Retuning glides each resonator to its new delay over glideLength samples.
// The lines are allocated once; process() allocates nothing.
class ResonatorBank
{
  public:
    static constexpr int numResonators = 8;
    static constexpr int lineLength = 88200;
    static constexpr int glideLength = 10000;

    ResonatorBank();

    // Sets resonator index to ring at frequency Hz; the delay glides there over glideLength
    // samples. A frequency that is not a positive number is ignored.
    void setFrequency(int index, float frequency);
    // The output rate in Hz: every resonator keeps ringing at its frequency, gliding or not.
    void setSampleRate(float rate);
    void setWetLevel(float level) { wetLevel = level; }
    void setMix(float amount) { mix = amount; }

    float getFrequency(int index) const { return resonators[static_cast<std::size_t>(index)].frequency; }
    float getCurrentDelay(int index) const { return resonators[static_cast<std::size_t>(index)].currentDelay; }
    float getTargetDelay(int index) const { return resonators[static_cast<std::size_t>(index)].targetDelay; }
    float getWetLevel() const { return wetLevel; }
    float getMix() const { return mix; }

    // In place, count interleaved stereo frames; count must not exceed lineLength (the wet bus).
    void process(float* frames, int count);

  private:
    struct Resonator
    {
        std::vector<float> left;
        std::vector<float> right;
        int writePosition = 0;
        float readPosition = 0.0f;
        float frequency = 441.0f;
        float currentDelay = 100.0f;
        float targetDelay = 100.0f;
        float delayStep = 0.0f;
        int glideRemaining = 0;
        float feedback = 0.999f;
        float inputGain = 1.0f;
    };

    struct DcBlocker
    {
        float previousInput = 0.0f;
        float previousOutput = 0.0f;
    };

    std::array<Resonator, numResonators> resonators;
    std::vector<float> wetBus;
    float sampleRate = 44100.0f;
    float wetLevel = 0.05f;
    float mix = 0.33f;
    std::array<DcBlocker, 2> dcBlockers;
};

#endif

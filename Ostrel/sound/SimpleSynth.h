#ifndef OSTREL_SOUND_SIMPLESYNTH_H
#define OSTREL_SOUND_SIMPLESYNTH_H

#include <cstdint>
#include <string>

#include "sound/LadderFilter.h"
#include "sound/MonophonicSynth.h"

// The game's voice: band-limited saw/square wavetables with an optional detuned saw, a ladder
// low-pass with its own envelope, tanh distortion and an amplitude envelope, over a note of fixed
// length (no note-off). Runs at 44100 Hz unless told another rate. Not thread-safe: its owner
// serialises noteOn, setParameter, setSampleRate and render.
class SimpleSynth : public MonophonicSynth
{
  public:
    static constexpr int numParameters = 17;
    static constexpr int tableLength = 1024;
    static constexpr int numBands = 7;

    SimpleSynth();

    void render(float* buffer, int count) override;
    // Renders two voices at once, adding both into buffer exactly as a.render then b.render would:
    // their filters' recursions are independent chains of operations that the processor can
    // overlap, which a voice on its own cannot.
    static void renderPair(SimpleSynth& a, SimpleSynth& b, float* buffer, int count);
    void noteOn(float frequency) override;
    // The output rate in Hz; a sounding note keeps its pitch and length in seconds.
    void setSampleRate(double rate);
    double getSampleRate() const { return sampleRate; }
    void setParameter(const std::string& name, float value, bool raw) override;
    int getNumParameters() const override { return numParameters; }
    float getParameter(int index) const override;
    std::string getParameterName(int index) const override;

    bool isPlaying() const { return playing; }
    float getFrequency() const { return frequency; }
    float getNoteTime() const { return noteTime; }
    double getFilterCutoff() const { return filter.getCutoff(); }

    // The shared wavetables: band k (0..6) of the saw set, or of the square set.
    static const float* getSawTable(int band);
    static const float* getSquareTable(int band);
    // The wavetable band for a frequency in Hz.
    static int bandFor(float frequency);

  private:
    // A stretch of frames between the voice's stages: filter input, coefficients and amplitude.
    static constexpr int runLength = 64;
    struct Run
    {
        int frames = 0;
        double samples[runLength];
        LadderFilter::Coefficients coefficients[runLength];
        float amplitudes[runLength];
    };

    // Envelopes, oscillator and filter coefficients for up to maxFrames frames; fewer when the
    // note ends, after which the voice is idle.
    void prepare(Run& run, int maxFrames);
    void filterRun(Run& run);
    // Distortion and level, added into count stereo frames of out.
    void finish(const Run& run, float* out) const;


    bool playing = false;
    float waveAmount = 0.0f;
    float detunedSawAmount = 0.0f;
    float filterCutoff = 0.5f;
    float filterRes = 0.0f;
    bool filterAttackCurve = false;
    bool filterReleaseCurve = false;
    float filterAttackTime = 0.25f;
    float filterReleaseTime = 0.5f;
    float filterEnvAmount = 0.01f;
    bool attackCurve = false;
    bool releaseCurve = false;
    float attackTime = 0.25f;
    float releaseTime = 0.5f;
    float noteLength = 0.5f;
    float distGain = 1.0f;
    float octave = 1.0f;
    float level = 1.0f;
    const float* sawTable;
    const float* squareTable;
    float phase = 0.0f;
    float detunedPhase = 0.0f;
    float frequency = 440.0f;
    float detunedFrequency = 439.0f;
    LadderFilter filter;
    float noteTime = 0.0f;
    double sampleRate = 44100.0;
    // Frames since note on: noteTime is derived from it so that a note's length in frames is
    // exact rather than subject to the rounding of a float sum.
    std::int64_t noteFrames = 0;
    float phaseStep = 0.0f;
    float detunedPhaseStep = 0.0f;
    // The filter cutoff of the latest frame, kept in the filter at the end of each call.
    double lastCutoff = 440.0;
};

#endif

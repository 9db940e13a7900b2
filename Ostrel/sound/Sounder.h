#ifndef OSTREL_SOUND_SOUNDER_H
#define OSTREL_SOUND_SOUNDER_H

#include <memory>

#include "sound/SoundFileLoader.h"

// A game's sound engine. The application sets the three public values from the audio device
// before the device starts and calls render() for every block, on the audio thread.
class Sounder
{
  public:
    virtual ~Sounder() = default;

    // Fills frameCount interleaved frames of numOutputs channels into outputs; inputs (numInputs
    // channels per frame) may be read and may be the same buffer as outputs.
    virtual void render(float* inputs, float* outputs, int frameCount) = 0;
    // One loaded sound file, in loading order; empty when no loader matched its extension.
    virtual void addSoundFile(std::shared_ptr<SoundFileLoader> file) = 0;
    // The device's channel counts and rate, on the main thread before its first block (nothing
    // renders meanwhile). A sounder that renders at a rate of its own retunes itself here.
    virtual void prepareToPlay(int inputs, int outputs, double rate)
    {
        numInputs = inputs;
        numOutputs = outputs;
        sampleRate = rate;
    }

    int numInputs = 0;
    int numOutputs = 2;
    double sampleRate = 44100.0;
};

#endif

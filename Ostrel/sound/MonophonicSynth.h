#ifndef OSTREL_SOUND_MONOPHONICSYNTH_H
#define OSTREL_SOUND_MONOPHONICSYNTH_H

#include <string>

// One synthesiser voice. render() runs on the audio thread; notes and parameters come from the
// thread that owns the voice's owner, which must hand them over without tearing (see its owner).
class MonophonicSynth
{
  public:
    virtual ~MonophonicSynth() = default;

    // Adds count stereo frames (left, right) of the voice into buffer.
    virtual void render(float* buffer, int count) = 0;
    virtual void noteOn(float frequency) = 0;
    // raw false: value is a 0..1 control value mapped to the parameter's range; raw true: stored as is.
    virtual void setParameter(const std::string& name, float value, bool raw) = 0;
    virtual int getNumParameters() const = 0;
    virtual float getParameter(int index) const = 0;
    virtual std::string getParameterName(int index) const = 0;
};

#endif

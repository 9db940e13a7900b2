/*
 * Plays one note at a time from band-limited saw and square tables, through the ladder filter and
 * a tanh distortion, into a stereo buffer. noteOn() picks the tables and phase steps and restarts
 * the note's clock; the note then ends by itself once its length has passed. Rendering goes in
 * short runs of three steps: prepare() writes raw samples, amplitudes and filter coefficients into
 * a Run, the filter works through the samples in place, and finish() distorts them and adds them
 * to the output. Phases and filter state carry over between runs and notes.
 */
#include "sound/SimpleSynth.h"

#include "sound/FastTanh.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// The position in this list is the parameter index. The switches in setParameter() and
// getParameter() use the same numbers, and applyParameters() assigns its values in this order, so
// an entry cannot move on its own.
const char* const parameterNames[SimpleSynth::numParameters] = {
    "waveAmount",       "filterCutoff", "filterRes",        "filterAttackCurve", "filterReleaseCurve",
    "filterAttackTime", "filterReleaseTime", "filterEnvAmount", "attackCurve",    "releaseCurve",
    "attackTime",       "releaseTime",  "noteLength",       "distGain",          "octave",
    "detunedSawAmount", "level"};

// One period of each waveform per band, summed from sines. Higher bands hold fewer harmonics, for
// higher notes.
struct Wavetables
{
    std::array<std::array<float, SimpleSynth::tableLength>, SimpleSynth::numBands> saw;
    std::array<std::array<float, SimpleSynth::tableLength>, SimpleSynth::numBands> square;

    Wavetables()
    {
        const double twoPi = 2.0 * 3.14159265358979323846;
        for (int band = 0; band < SimpleSynth::numBands; ++band)
        {
            // Halves with each band. Band 0 has limit 128 and saw harmonics 1 to 127; band 6 has
            // limit 2, which leaves the saw its fundamental alone.
            const int limit = 128 >> band;
            for (int i = 0; i < SimpleSynth::tableLength; ++i)
            {
                const double x = twoPi * i / SimpleSynth::tableLength;
                double sawSum = 0.0;
                for (int n = 1; n < limit; ++n)
                    sawSum += 0.5 * std::sin(n * x) / n;
                double squareSum = 0.0;
                // A square has odd harmonics only, so the doubled limit gives it about as many
                // terms as the saw: 1 to 255 in band 0, 1 and 3 in band 6.
                for (int n = 1; n < 2 * limit; n += 2)
                    squareSum += 0.5 * std::sin(n * x) / n;
                saw[band][i] = static_cast<float>(sawSum);
                square[band][i] = static_cast<float>(squareSum);
            }
        }
    }
};

// Built once, by the first voice, and shared by all voices for the life of the process.
const Wavetables& wavetables()
{
    static const Wavetables tables;
    return tables;
}

// Rises slowly, then steeply, from 0 to 1: an input of 0.5 gives 0.1. Within 0..1 the divisor
// stays at 1 or more.
double convex(double x)
{
    return x / (9.0 - 8.0 * x);
}

// Rises steeply, then slowly, from 0 to 1: an input of 0.5 gives 0.75.
double concave(double x)
{
    return 3.0 * x / (2.0 * x + 1.0);
}

// Position within an envelope phase, 0..1, from the time elapsed in it and the reciprocal of its
// length (0 for a phase of no length, which is already over).
double phasePosition(double elapsed, double inverseLength)
{
    if (inverseLength == 0.0)
        return 1.0;
    const double x = elapsed * inverseLength;
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// The reciprocal of a phase length, worked out once per run; 0 for a phase of no length.
double inverse(double length)
{
    return length > 0.0 ? 1.0 / length : 0.0;
}

// Brings a table position back into the table. fmod is exact, so a position just past the end
// comes back as position - 1024; larger steps only come from notes above the sample rate.
float wrapPhase(float position)
{
    position = std::fmod(position, static_cast<float>(SimpleSynth::tableLength));
    if (position < 0.0f)
        position += SimpleSynth::tableLength;
    // A tiny negative position plus the table length can round to the length itself, one past the
    // last element. The negated test also catches NaN, for which every comparison is false.
    if (!(position >= 0.0f && position < SimpleSynth::tableLength))
        position = 0.0f;
    return position;
}
// Linear interpolation in a table; the element after the last is the first.
inline float interpolate(const float* table, float position)
{
    // The position must already lie within the table; the callers wrap it after each step.
    const int i = static_cast<int>(position);
    const float t = position - static_cast<float>(i);
    const float a = table[i];
    // The mask works because the length is a power of two: index 1023 + 1 becomes 0.
    const float b = table[(i + 1) & (SimpleSynth::tableLength - 1)];
    return a + (b - a) * t;
}
} // namespace

// The band 0 tables keep the pointers valid before the first note.
SimpleSynth::SimpleSynth()
    : sawTable(wavetables().saw[0].data()), squareTable(wavetables().square[0].data())
{
}

// The band is not checked here; bandFor() yields 0 to 6.
const float* SimpleSynth::getSawTable(int band)
{
    return wavetables().saw[static_cast<size_t>(band)].data();
}

const float* SimpleSynth::getSquareTable(int band)
{
    return wavetables().square[static_cast<size_t>(band)].data();
}

// Upper bounds are inclusive: 440 Hz is still band 0, and anything just above it is band 1.
int SimpleSynth::bandFor(float f)
{
    if (f <= 440.0f)
        return 0;
    if (f <= 660.0f)
        return 1;
    if (f <= 880.0f)
        return 2;
    if (f <= 1100.0f)
        return 3;
    if (f <= 1320.0f)
        return 4;
    if (f <= 1540.0f)
        return 5;
    return 6;
}

void SimpleSynth::noteOn(float f)
{
    // A frequency that is not a number would poison the phase and the filter for good.
    if (!std::isfinite(octave * f))
        return;
    // The octave factor is applied here only, so a changed octave is heard from the next note on.
    frequency = octave * f;
    // Slightly flat, so the two saws drift against each other: 440 Hz against 439.56 Hz beats
    // about once in 2.3 seconds.
    detunedFrequency = frequency * 0.999f;
    const int band = bandFor(frequency);
    sawTable = getSawTable(band);
    squareTable = getSquareTable(band);
    // Table elements per output frame, about 10.22 for 440 Hz at 44100 Hz.
    phaseStep = static_cast<float>(tableLength * static_cast<double>(frequency) / sampleRate);
    detunedPhaseStep = static_cast<float>(tableLength * static_cast<double>(detunedFrequency) / sampleRate);
    playing = true;
    // Only the clock restarts. The phases and the filter go on from where they were, also when the
    // voice is still sounding.
    noteTime = 0.0f;
    noteFrames = 0;
}

void SimpleSynth::setSampleRate(double rate)
{
    // The negated test turns away NaN along with zero and negative rates.
    if (!(rate > 0.0) || !std::isfinite(rate) || rate == sampleRate)
        return;
    // The note keeps its place in time: its frame count scales with the rate.
    noteFrames = static_cast<std::int64_t>(std::llround(static_cast<double>(noteFrames) * rate / sampleRate));
    // Assigned after the frame count was scaled by the old rate and before the steps are worked
    // out from the new one. Frame 44100 at 44100 Hz becomes frame 48000 at 48000 Hz, still one
    // second into the note.
    sampleRate = rate;
    phaseStep = static_cast<float>(tableLength * static_cast<double>(frequency) / sampleRate);
    detunedPhaseStep = static_cast<float>(tableLength * static_cast<double>(detunedFrequency) / sampleRate);
    filter.setSampleRate(rate);
}

// Fills the run with up to maxFrames frames, fewer if the note ends, and moves the voice's clock
// and phases on. Parameters are read once at the top, so a change takes effect with the next run.
void SimpleSynth::prepare(Run& run, int maxFrames)
{
    const double rate = sampleRate;
    const double step = 1.0 / rate;
    // In seconds. With noteLength 0.5, attackTime 0.2 and releaseTime 0.5 the note lasts 1 s, the
    // attack 0.1998 s and the release 0.4001 s, starting at 0.5999 s. The release is a share of
    // what the attack leaves, so for settings within 0..1 they do not overlap, and the factor
    // 0.999 leaves it something even after the longest attack.
    const double total = 2.0 * noteLength;
    const double filterAttack = total * 0.999 * filterAttackTime;
    const double filterRelease = (total - filterAttack) * filterReleaseTime;
    const double filterReleaseStart = total - filterRelease;
    const double attack = total * 0.999 * attackTime;
    const double release = (total - attack) * releaseTime;
    const double releaseStart = total - release;
    const double inverseAttack = inverse(attack);
    const double inverseRelease = inverse(release);
    const double inverseFilterAttack = inverse(filterAttack);
    const double inverseFilterRelease = inverse(filterRelease);
    const double base = filterCutoff * 10975.0;
    const double envelopeAmount = filterEnvAmount;
    const double resonance = filterRes;
    const float square = waveAmount;
    const float saw = 1.0f - waveAmount;
    const float detunedAmount = detunedSawAmount;
    const float* const sawWave = sawTable;
    const float* const squareWave = squareTable;

    // Locals, so that writing the run does not make the compiler reload the voice's state.
    std::int64_t frames = noteFrames;
    float position = phase;
    float detunedPosition = detunedPhase;
    bool sounding = true;
    // Starting from the last value keeps lastCutoff unchanged when the note ends before the run's
    // first frame.
    double cutoff = lastCutoff;

    int n = 0;
    for (; n < maxFrames; ++n)
    {
        ++frames;
        // Time comes from the whole frame count, not from a running sum, so rounding errors do not
        // build up over a long note.
        const double now = static_cast<double>(frames) * step;
        if (now > total)
        {
            sounding = false;
            break;
        }

        // Holds between attack and release.
        double amplitude = 1.0;
        if (now < attack)
        {
            const double x = phasePosition(now, inverseAttack);
            amplitude = attackCurve ? convex(x) : concave(x);
        }
        else if (now > releaseStart)
        {
            const double x = phasePosition(now - releaseStart, inverseRelease);
            // The curves swap roles because the result is subtracted from 1. Halfway through the
            // release a set releaseCurve has fallen to 0.25, a cleared one only to 0.9.
            amplitude = 1.0 - (releaseCurve ? concave(x) : convex(x));
        }

        double envelope = envelopeAmount;
        if (now < filterAttack)
        {
            const double x = phasePosition(now, inverseFilterAttack);
            envelope = envelopeAmount * (filterAttackCurve ? convex(x) : concave(x));
        }
        else if (now > filterReleaseStart)
        {
            const double x = phasePosition(now - filterReleaseStart, inverseFilterRelease);
            envelope = (1.0 - (filterReleaseCurve ? concave(x) : convex(x))) * envelopeAmount;
        }

        // waveAmount crossfades: 0 is pure saw, 1 pure square.
        float sample = saw * interpolate(sawWave, position) + square * interpolate(squareWave, position);
        if (detunedAmount > 0.0f)
            sample += detunedAmount * interpolate(sawWave, detunedPosition);
        position += phaseStep;
        // At 440 Hz this is needed about once in 100 frames, so the costly fmod stays out of the
        // usual path.
        if (!(position >= 0.0f && position < tableLength))
            position = wrapPhase(position);
        // Advances even when the detuned saw is silent, so it has drifted as usual when its amount
        // is raised.
        detunedPosition += detunedPhaseStep;
        if (!(detunedPosition >= 0.0f && detunedPosition < tableLength))
            detunedPosition = wrapPhase(detunedPosition);

        // A positive envelope moves the cutoff from base towards 11025, a negative one towards 0,
        // and the 50 keeps it off the bottom. With base 2195 an envelope of 0.5 gives 6660 Hz, and
        // -0.5 gives 1147.5 Hz.
        cutoff = base + envelope * (envelope < 0.0 ? base : 11025.0 - base) + 50.0;
        run.coefficients[n] = LadderFilter::coefficientsFor(cutoff, resonance, rate);
        run.samples[n] = sample;
        run.amplitudes[n] = static_cast<float>(amplitude);
    }
    run.frames = n;
    lastCutoff = cutoff;

    noteFrames = frames;
    noteTime = static_cast<float>(static_cast<double>(frames) * step);
    phase = position;
    detunedPhase = detunedPosition;
    // Go idle as soon as the last frame of the note is out, not one call later.
    if (!sounding || static_cast<double>(frames + 1) * step > total)
        playing = false;
}

// Uses the run's coefficients, not the ones stored in the filter. Each sample depends on the one
// before, so the order matters.
void SimpleSynth::filterRun(Run& run)
{
    for (int i = 0; i < run.frames; ++i)
        run.samples[i] = filter.process(run.samples[i], run.coefficients[i]);
}

// The envelope is applied after the tanh, so a note fades without its distortion changing. At
// level 1 a voice stays within about -0.5 to 0.5.
void SimpleSynth::finish(const Run& run, float* out) const
{
    const float gain = 0.5f * level;
    const float drive = distGain;
    for (int i = 0; i < run.frames; ++i)
    {
        const float value = run.amplitudes[i] * fastTanh(drive * static_cast<float>(run.samples[i])) * gain;
        out[2 * i] += value;
        out[2 * i + 1] += value;
    }
}

void SimpleSynth::render(float* buffer, int count)
{
    if (!playing)
        return;
    Run run;
    // prepare() clears playing when the note ends, which stops the loop. Stepping by the full
    // runLength is right because only the last run can be shorter.
    for (int frame = 0; frame < count && playing; frame += runLength)
    {
        prepare(run, std::min(runLength, count - frame));
        filterRun(run);
        finish(run, buffer + 2 * frame);
    }
    // The runs bypassed the filter's stored settings; this brings them up to date.
    filter.setCutoffAndResonance(lastCutoff, filterRes);
}

// Gives the same sum as rendering a and then b, but steps both filters in one loop, so the
// processor can overlap two independent chains of calculation. The voices must be two different
// objects.
void SimpleSynth::renderPair(SimpleSynth& a, SimpleSynth& b, float* buffer, int count)
{
    Run runA;
    Run runB;
    for (int frame = 0; frame < count && (a.playing || b.playing); frame += runLength)
    {
        const int frames = std::min(runLength, count - frame);
        // A voice that has ended skips prepare(), and without this its previous run would be
        // filtered and added again.
        runA.frames = 0;
        runB.frames = 0;
        if (a.playing)
            a.prepare(runA, frames);
        if (b.playing)
            b.prepare(runB, frames);
        const int both = std::min(runA.frames, runB.frames);
        for (int i = 0; i < both; ++i)
        {
            runA.samples[i] = a.filter.process(runA.samples[i], runA.coefficients[i]);
            runB.samples[i] = b.filter.process(runB.samples[i], runB.coefficients[i]);
        }
        // Finishes the longer run when one note ends first: with 30 frames in a and 12 in b, 12
        // are done together and the other 18 of a here.
        for (int i = both; i < runA.frames; ++i)
            runA.samples[i] = a.filter.process(runA.samples[i], runA.coefficients[i]);
        for (int i = both; i < runB.frames; ++i)
            runB.samples[i] = b.filter.process(runB.samples[i], runB.coefficients[i]);
        a.finish(runA, buffer + 2 * frame);
        b.finish(runB, buffer + 2 * frame);
    }
    a.filter.setCutoffAndResonance(a.lastCutoff, a.filterRes);
    b.filter.setCutoffAndResonance(b.lastCutoff, b.filterRes);
}

void SimpleSynth::setParameter(const std::string& name, float value, bool raw)
{
    // An unknown name leaves the index at numParameters, which no case matches, so the call
    // changes nothing.
    int index = 0;
    while (index < numParameters && name != parameterNames[index])
        ++index;

    // Switches are set above 0.5, whether the value is raw or not.
    const auto flag = [value] { return value > 0.5f; };
    switch (index)
    {
    case 0: waveAmount = value; break;
    // The average of a convex curve and a straight line, for finer control at low cutoffs: 0.5
    // becomes 0.3.
    case 1: filterCutoff = raw ? value : value / (9.0f - 8.0f * value) * 0.5f + value * 0.5f; break;
    case 2: filterRes = value; break;
    case 3: filterAttackCurve = flag(); break;
    case 4: filterReleaseCurve = flag(); break;
    case 5: filterAttackTime = value; break;
    case 6: filterReleaseTime = value; break;
    case 7: filterEnvAmount = value; break;
    case 8: attackCurve = flag(); break;
    case 9: releaseCurve = flag(); break;
    case 10: attackTime = value; break;
    case 11: releaseTime = value; break;
    // Maps to 0.05..1, which prepare() doubles into notes of 0.1 to 2 seconds.
    case 12: noteLength = raw ? value : 0.05f + 0.95f * value; break;
    case 13: distGain = raw ? value : 1.0f + 3.0f * value; break;
    // The control value here is a step from 0 to 4, not 0..1: steps 0, 1, 2, 3 and 4 give factors
    // 4, 2, 1, 0.5 and 0.25. The bounds lie just below whole numbers, so a step that arrives
    // slightly low still counts.
    case 14:
        if (raw)
            octave = value;
        else if (value < 0.9f)
            octave = 4.0f;
        else if (value < 1.9f)
            octave = 2.0f;
        else if (value < 2.9f)
            octave = 1.0f;
        else if (value < 3.9f)
            octave = 0.5f;
        else
            octave = 0.25f;
        break;
    case 15: detunedSawAmount = value; break;
    case 16: level = value; break;
    default: break;
    }
}

// Returns stored values, so they restore a voice only through setParameter() with raw true;
// otherwise some would be mapped a second time. An index out of range gives 0.
float SimpleSynth::getParameter(int index) const
{
    switch (index)
    {
    case 0: return waveAmount;
    case 1: return filterCutoff;
    case 2: return filterRes;
    case 3: return filterAttackCurve ? 1.0f : 0.0f;
    case 4: return filterReleaseCurve ? 1.0f : 0.0f;
    case 5: return filterAttackTime;
    case 6: return filterReleaseTime;
    case 7: return filterEnvAmount;
    case 8: return attackCurve ? 1.0f : 0.0f;
    case 9: return releaseCurve ? 1.0f : 0.0f;
    case 10: return attackTime;
    case 11: return releaseTime;
    case 12: return noteLength;
    case 13: return distGain;
    case 14: return octave;
    case 15: return detunedSawAmount;
    case 16: return level;
    default: return 0.0f;
    }
}

// An index out of range gives an empty name.
std::string SimpleSynth::getParameterName(int index) const
{
    if (index < 0 || index >= numParameters)
        return {};
    return parameterNames[index];
}

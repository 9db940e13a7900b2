/*
 * Renders synth voices into interleaved stereo buffers and checks the samples, along with the
 * parameter mapping, wavetables and ladder filter behind them. A voice is set up by parameter
 * name, started with noteOn and then rendered block by block; each render adds to what the buffer
 * holds, so buffers start at zero. Several checks compare two voices or filters that differ in one
 * setting or in how they are driven, which avoids stored reference audio. The polyphonic tests
 * compare a set of voices with voices rendered singly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sound/LadderFilter.h"
#include "sound/PolyphonicSynth.h"
#include "sound/SimpleSynth.h"

namespace
{
// Renders in blocks, the last one cut to what is left: 44099 frames in blocks of 1000 are 44 full
// blocks and one of 99. The voice keeps its state between calls, so a later call carries the same
// note on.
std::vector<float> renderFrames(SimpleSynth& voice, int frames, int block = 512)
{
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
    for (int done = 0; done < frames; done += block)
        voice.render(out.data() + 2 * done, std::min(block, frames - done));
    return out;
}

bool allFinite(const std::vector<float>& samples)
{
    for (float s : samples)
        if (!std::isfinite(s))
            return false;
    return true;
}
} // namespace

TEST(SimpleSynthTest, SeventeenParametersInIndexOrder)
{
    const char* const expected[] = {"waveAmount",        "filterCutoff",    "filterRes",       "filterAttackCurve",
                                    "filterReleaseCurve", "filterAttackTime", "filterReleaseTime", "filterEnvAmount",
                                    "attackCurve",       "releaseCurve",    "attackTime",      "releaseTime",
                                    "noteLength",        "distGain",        "octave",          "detunedSawAmount",
                                    "level"};
    SimpleSynth voice;
    ASSERT_EQ(voice.getNumParameters(), 17);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(voice.getParameterName(i), expected[i]) << i;
    EXPECT_EQ(voice.getParameterName(17), "");
    EXPECT_EQ(voice.getParameterName(-1), "");
    EXPECT_EQ(voice.getParameter(17), 0.0f);
    EXPECT_EQ(voice.getParameter(-1), 0.0f);
    // Defaults, read back through the index order.
    EXPECT_FLOAT_EQ(voice.getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(voice.getParameter(7), 0.01f);
    EXPECT_FLOAT_EQ(voice.getParameter(12), 0.5f);
}

// One value set by name and read back by index, which ties the names to the index order. With raw
// set, the value skips the parameter's mapping.
struct MappingCase
{
    const char* name;
    float value;
    bool raw;
    int index;
    float expected;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of MappingCase;
// without it a failing case would print as raw bytes.
void PrintTo(const MappingCase& c, std::ostream* os)
{
    *os << c.name << "=" << c.value << (c.raw ? " raw" : "");
}

class SimpleSynthMappingTest : public testing::TestWithParam<MappingCase>
{
};

TEST_P(SimpleSynthMappingTest, StoresMappedValue)
{
    const MappingCase& c = GetParam();
    SimpleSynth voice;
    voice.setParameter(c.name, c.value, c.raw);
    EXPECT_FLOAT_EQ(voice.getParameter(c.index), c.expected);
}

// Octave maps in steps: 0.89 gives 4, 1.5 gives 2 and 2.5 gives 1. For noteLength the range starts
// at 0.05, so 0.5 becomes 0.05 + 0.95 * 0.5 = 0.525. Curves are switches that turn on just above
// one half, even when raw: 0.5 is stored as 0 and 0.51 as 1. The misspelt names at the end must
// leave the octave at its default of 1.
INSTANTIATE_TEST_SUITE_P(
    Mappings, SimpleSynthMappingTest,
    testing::Values(MappingCase{"octave", 1.5f, false, 14, 2.0f}, MappingCase{"octave", 1.5f, true, 14, 1.5f},
                    MappingCase{"octave", 0.0f, false, 14, 4.0f}, MappingCase{"octave", 0.89f, false, 14, 4.0f},
                    MappingCase{"octave", 2.5f, false, 14, 1.0f}, MappingCase{"octave", 3.5f, false, 14, 0.5f},
                    MappingCase{"octave", 3.9f, false, 14, 0.25f},
                    // v / (9 - 8v) * 0.5 + v * 0.5 at 0.5: 0.05 + 0.25
                    MappingCase{"filterCutoff", 0.5f, false, 1, 0.3f},
                    MappingCase{"filterCutoff", 1.0f, false, 1, 1.0f},
                    MappingCase{"filterCutoff", 0.5f, true, 1, 0.5f},
                    MappingCase{"noteLength", 0.5f, false, 12, 0.525f},
                    MappingCase{"noteLength", 0.0f, false, 12, 0.05f},
                    MappingCase{"distGain", 1.0f, false, 13, 4.0f},
                    MappingCase{"attackCurve", 0.6f, false, 8, 1.0f},
                    MappingCase{"attackCurve", 0.5f, true, 8, 0.0f},
                    MappingCase{"filterReleaseCurve", 0.51f, true, 4, 1.0f},
                    MappingCase{"waveAmount", 0.7f, false, 0, 0.7f},
                    MappingCase{"detunedSawAmount", 0.3f, false, 15, 0.3f},
                    // Names are compared whole.
                    MappingCase{"octav", 3.0f, false, 14, 1.0f}, MappingCase{"octave ", 3.0f, false, 14, 1.0f}));

TEST(SimpleSynthTest, WavetablesHoldTheirHarmonics)
{
    // Band 6: the saw is one harmonic, the square harmonics 1 and 3.
    EXPECT_NEAR(SimpleSynth::getSawTable(6)[256], 0.5f, 1e-6f);
    // At entry 256 the third harmonic is three quarters through its period, where its sine is -1,
    // so it takes a third away: 0.5 * 2/3 = 0.333.
    EXPECT_NEAR(SimpleSynth::getSquareTable(6)[256], 0.5f * (1.0f - 1.0f / 3.0f), 1e-6f);
    // Band 0 at a quarter period: 0.5 * (1 - 1/3 + 1/5 - ...) over the harmonics up to 127,
    // close to 0.5 * pi / 4.
    EXPECT_NEAR(SimpleSynth::getSawTable(0)[256], 0.5f * 3.14159265f / 4.0f, 0.005f);
    // Even harmonics are zero at a quarter period, so the saw comes down to the same odd sum as
    // the square, about 0.393.
    EXPECT_NEAR(SimpleSynth::getSquareTable(0)[256], 0.5f * 3.14159265f / 4.0f, 0.005f);
    EXPECT_EQ(SimpleSynth::getSawTable(3)[0], 0.0f);

    // A band includes its upper edge, and the edges lie 220 Hz apart from 440 to 1540: 440 is
    // still band 0, 441 is band 1. Above 1540 the last band is used.
    const struct
    {
        float frequency;
        int band;
    } bands[] = {{20.0f, 0}, {440.0f, 0}, {441.0f, 1}, {660.0f, 1}, {880.0f, 2}, {1100.0f, 3},
                 {1320.0f, 4}, {1540.0f, 5}, {1541.0f, 6}, {20000.0f, 6}};
    for (const auto& b : bands)
        EXPECT_EQ(SimpleSynth::bandFor(b.frequency), b.band) << b.frequency;
}

TEST(SimpleSynthTest, NoteOfHalfLengthLastsExactly44100Frames)
{
    SimpleSynth voice;
    voice.noteOn(220.0f);
    ASSERT_TRUE(voice.isPlaying());
    // Stops one frame short of the end, so the next single frame decides: a note of the default
    // length 0.5 lasts one second.
    std::vector<float> out = renderFrames(voice, 44099, 1000);
    EXPECT_TRUE(voice.isPlaying());
    std::vector<float> last = renderFrames(voice, 1);
    EXPECT_FALSE(voice.isPlaying());
    EXPECT_FLOAT_EQ(voice.getNoteTime(), 1.0f);

    // Sound throughout, silence once idle.
    float peakLate = 0.0f;
    for (int frame = 43000; frame < 44000; ++frame)
        peakLate = std::max(peakLate, std::fabs(out[2 * frame]));
    EXPECT_GT(peakLate, 0.0f);
    std::vector<float> after = renderFrames(voice, 100);
    for (float s : after)
        ASSERT_EQ(s, 0.0f);

    // The same note in one call of more than a second stops at 44100 frames.
    SimpleSynth again;
    again.noteOn(220.0f);
    std::vector<float> whole = renderFrames(again, 50000, 50000);
    EXPECT_FALSE(again.isPlaying());
    for (size_t i = 2 * 44100; i < whole.size(); ++i)
        ASSERT_EQ(whole[i], 0.0f) << i;
}

// Rising zero crossings of the left channel per second between two frames: the fundamental of a saw.
double crossingsPerSecond(const std::vector<float>& out, int from, int to, double rate)
{
    // A saw crosses upwards once per period, so the count over the time gives hertz. At 44100 the
    // window of frames 8820 to 35280 lasts 0.6 seconds: 132 crossings * 44100 / 26460 = 220. One
    // crossing more or less shifts the result by about 1.7 Hz, which the tolerance of 2 has to
    // cover.
    int crossings = 0;
    for (int frame = from + 1; frame < to; ++frame)
        crossings += out[2 * (frame - 1)] < 0.0f && out[2 * frame] >= 0.0f ? 1 : 0;
    return crossings * rate / (to - from);
}

// Told another output rate, a voice keeps its pitch and its length in seconds; at 44100 it is the
// voice it always was, sample for sample.
TEST(SimpleSynthTest, OtherRatesKeepPitchAndLength)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SimpleSynth voice;
        voice.setSampleRate(rate);
        voice.noteOn(220.0f);
        const int frames = static_cast<int>(rate);  // noteLength 0.5: one second
        const std::vector<float> out = renderFrames(voice, frames - 1, 1000);
        EXPECT_TRUE(voice.isPlaying()) << rate;
        renderFrames(voice, 1);
        EXPECT_FALSE(voice.isPlaying()) << rate;
        EXPECT_NEAR(crossingsPerSecond(out, frames / 5, 4 * frames / 5, rate), 220.0, 2.0) << rate;
    }

    SimpleSynth plain, told;
    told.setSampleRate(44100.0);
    plain.noteOn(330.0f);
    told.noteOn(330.0f);
    EXPECT_EQ(renderFrames(plain, 20000), renderFrames(told, 20000));
}

TEST(SimpleSynthTest, AttackTimeZeroStartsAtFullLevel)
{
    // Two voices that differ only in their attack: the filter does not depend on the amplitude,
    // so their outputs differ by exactly the attack envelope.
    SimpleSynth instant;
    SimpleSynth slow;
    instant.setParameter("attackTime", 0.0f, true);
    slow.setParameter("attackTime", 0.5f, true);
    instant.setParameter("attackCurve", 1.0f, true);
    slow.setParameter("attackCurve", 1.0f, true);
    instant.noteOn(330.0f);
    slow.noteOn(330.0f);
    const std::vector<float> a = renderFrames(instant, 16);
    const std::vector<float> b = renderFrames(slow, 16);
    for (int frame = 4; frame < 16; ++frame)
    {
        ASSERT_NE(a[2 * frame], 0.0f);
        // Attack time is a share of the note: 1 second * 0.999 * 0.5 = 0.4995 seconds. The
        // envelope has already advanced when a frame is written, hence frame + 1. For frame 4, x =
        // 5 / 44100 / 0.4995 = 0.000227 and the level is about 0.0000252.
        const double x = (frame + 1) / 44100.0 / (1.0 * 0.999 * 0.5);
        const double convex = x / (9.0 - 8.0 * x);
        EXPECT_NEAR(b[2 * frame] / a[2 * frame], convex, convex * 1e-3) << frame;
        EXPECT_EQ(a[2 * frame], a[2 * frame + 1]);
    }
}

TEST(SimpleSynthTest, ZeroEnvelopeTimesGiveNoNaN)
{
    // A time of 1 / 0.999 cancels the 0.999 factor, so the attack fills the whole note and a
    // division by the time left after it would be by zero.
    const struct
    {
        const char* name;
        float value;
    } cases[] = {{"attackTime", 0.0f},      {"releaseTime", 0.0f},     {"filterAttackTime", 0.0f},
                 {"filterReleaseTime", 0.0f}, {"noteLength", 0.0f},      {"attackTime", 1.0f / 0.999f},
                 {"filterAttackTime", 1.0f / 0.999f}};
    for (const auto& c : cases)
    {
        SimpleSynth voice;
        // Both release times are zero throughout, so that zero attack and zero release also meet
        // in one voice. Raw values matter here: mapped, a noteLength of 0 would be lifted to 0.05.
        voice.setParameter("releaseTime", 0.0f, true);
        voice.setParameter("filterReleaseTime", 0.0f, true);
        voice.setParameter("filterEnvAmount", 0.8f, true);
        voice.setParameter(c.name, c.value, true);
        voice.noteOn(500.0f);
        const std::vector<float> out = renderFrames(voice, 44100 * 2);
        EXPECT_TRUE(allFinite(out)) << c.name << " = " << c.value;
        EXPECT_FALSE(voice.isPlaying()) << c.name;
    }
}

TEST(SimpleSynthTest, OutlandishFrequenciesStayFinite)
{
    for (float f : {0.0f, -300.0f, 60000.0f, 1.0e7f, std::nanf(""), INFINITY})
    {
        SimpleSynth voice;
        voice.setParameter("detunedSawAmount", 0.5f, true);
        voice.noteOn(f);
        EXPECT_TRUE(allFinite(renderFrames(voice, 4410))) << f;
    }
}

TEST(LadderFilterTest, CutoffHasAFloorOf50Hz)
{
    LadderFilter low;
    LadderFilter floor;
    low.setCutoffAndResonance(10.0, 0.3);
    floor.setCutoffAndResonance(50.0, 0.3);
    EXPECT_EQ(low.getCutoff(), 50.0);
    LadderFilter negative;
    negative.setCutoffAndResonance(-1000.0, 0.3);
    EXPECT_EQ(negative.getCutoff(), 50.0);
    // Equal output, not just an equal getter, shows that the floor reaches the filtering itself;
    // the filters keep state, so a difference would build up over the run.
    for (int i = 0; i < 1000; ++i)
    {
        const double in = std::sin(i * 0.05);
        ASSERT_EQ(low.process(in), floor.process(in));
    }
    LadderFilter open;
    open.setCutoffAndResonance(51.0, 0.3);
    EXPECT_EQ(open.getCutoff(), 51.0);
}

TEST(LadderFilterTest, RecoversFromNaNAndInfinity)
{
    LadderFilter filter;
    // Gives the filter some state first. A ladder filter feeds its output back, so a NaN kept in
    // that state would spoil the samples that follow.
    filter.process(0.5);
    EXPECT_EQ(filter.process(std::nan("")), 0.0);
    EXPECT_TRUE(std::isfinite(filter.process(0.25)));
    filter.process(-INFINITY);
    // A nonzero result after 100 samples tells a working filter from one that stays finite by
    // being stuck at zero.
    double y = 0.0;
    for (int i = 0; i < 100; ++i)
        y = filter.process(0.25);
    EXPECT_TRUE(std::isfinite(y));
    EXPECT_NE(y, 0.0);
}

TEST(PolyphonicSynthTest, ApplyParametersSetsEveryVoiceOrReportsAMismatch)
{
    PolyphonicSynth<SimpleSynth, 4> synth;
    std::vector<float> values(17);
    // Values from 0.10 to 0.26, all different, so that a value landing at the wrong index shows.
    for (int i = 0; i < 17; ++i)
        values[static_cast<size_t>(i)] = 0.1f + 0.01f * i;

    testing::internal::CaptureStdout();
    synth.applyParameters(16, values.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PolyphonicSynth: Number of parameters in file does not match synth's number of parameters.\n");
    const SimpleSynth fresh;
    for (const SimpleSynth& voice : synth.voices)
        for (int i = 0; i < 17; ++i)
            ASSERT_EQ(voice.getParameter(i), fresh.getParameter(i));

    testing::internal::CaptureStdout();
    synth.applyParameters(17, values.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const SimpleSynth& voice : synth.voices)
    {
        // Raw: the octave keeps 0.24 rather than mapping to 4, the curves become flags.
        EXPECT_FLOAT_EQ(voice.getParameter(14), values[14]);
        EXPECT_FLOAT_EQ(voice.getParameter(12), values[12]);
        EXPECT_EQ(voice.getParameter(3), 0.0f);
        EXPECT_FLOAT_EQ(voice.getParameter(16), values[16]);
    }
}

TEST(PolyphonicSynthTest, RendersOnlySoundingVoices)
{
    PolyphonicSynth<SimpleSynth, 4> synth;
    std::vector<float> out(2 * 256, 0.0f);
    synth.render(out.data(), 256);
    for (float s : out)
        ASSERT_EQ(s, 0.0f);

    synth.voices[2].noteOn(300.0f);
    synth.render(out.data(), 256);
    std::vector<float> alone(2 * 256, 0.0f);
    SimpleSynth single;
    single.noteOn(300.0f);
    single.render(alone.data(), 256);
    EXPECT_EQ(out, alone);
}

TEST(PolyphonicSynthTest, VoicesRenderedInPairsSumLikeVoicesRenderedAlone)
{
    // Five sounding voices (two pairs and one alone), notes of different lengths ending inside a
    // block, and a block length that is not a multiple of the voices' internal runs.
    PolyphonicSynth<SimpleSynth, 6> together;
    std::array<SimpleSynth, 6> alone;
    const float frequencies[6] = {110.0f, 0.0f, 523.0f, 97.0f, 1800.0f, 260.0f};
    const float lengths[6] = {0.05f, 0.5f, 0.013f, 0.2f, 0.5f, 0.031f};
    // Voice 1 has frequency 0 and is never started, so the sounding voices are not all adjacent.
    // Lengths are raw, with 0.5 being 44100 frames: 0.013, 0.031 and 0.05 end near frames 1147,
    // 2734 and 4410, in the second, third and fifth blocks, so the number of voices left to pair
    // changes along the way.
    for (size_t v = 0; v < 6; ++v)
    {
        for (SimpleSynth* voice : {&together.voices[v], &alone[v]})
        {
            voice->setParameter("noteLength", lengths[v], true);
            voice->setParameter("filterRes", 0.6f, true);
            voice->setParameter("detunedSawAmount", 0.3f, true);
            if (frequencies[v] > 0.0f)
                voice->noteOn(frequencies[v]);
        }
    }
    std::vector<float> pairs(2 * 5000, 0.0f);
    std::vector<float> single(2 * 5000, 0.0f);
    for (int done = 0; done < 5000; done += 999)
    {
        const int n = std::min(999, 5000 - done);
        together.render(pairs.data() + 2 * done, n);
        for (SimpleSynth& voice : alone)
            if (voice.isPlaying())
                voice.render(single.data() + 2 * done, n);
    }
    // Float sums depend on the order of addition, so exact equality also demands that pairs add up
    // in a way that rounds like voices added one at a time.
    EXPECT_EQ(pairs, single);
    for (size_t v = 0; v < 6; ++v)
        EXPECT_EQ(together.voices[v].isPlaying(), alone[v].isPlaying()) << v;
    // Rules out a match between two silent buffers.
    EXPECT_NE(pairs[2 * 100], 0.0f);
}

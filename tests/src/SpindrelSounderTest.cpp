/*
 * Checks the sounder from outside: pitch files go into a temporary folder, a sounder is built on
 * it, notes and set changes are requested, and the rendered samples or the state of voices, echo
 * and resonators are compared. Requested notes and resonator glides take effect during a render,
 * so the tests render, sometimes just one frame, before they look at voices or delays, whereas
 * getCurrentSet answers straight after the call. The fixture tests share eight regular sets and a
 * fixed random seed, while the pitch-file tests build their own folders to cover odd, missing and
 * shipped files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "Random.h"
#include "SounderFixture.h"
#include "SpindrelSounder.h"
#include "TestSupport.h"

namespace
{
// Output is interleaved stereo, so it holds two floats a frame. The buffer starts at 1.0 and also
// serves as the input, so a sample that render leaves unwritten, or input that leaks through,
// shows up in the tests that expect zeros.
std::vector<float> render(SpindrelSounder& sounder, int frames)
{
    std::vector<float> out(2 * static_cast<size_t>(frames), 1.0f);
    sounder.render(out.data(), out.data(), frames);
    return out;
}

int countPlaying(const SpindrelSounder::Voices& voices)
{
    int playing = 0;
    for (const SimpleSynth& voice : voices.voices)
        playing += voice.isPlaying() ? 1 : 0;
    return playing;
}

class SpindrelSounderTest : public testing::Test
{
  protected:
    // The files and the seed must be in place before the sounder is made, because its constructor
    // reads the folder and the starting set has to be repeatable.
    void SetUp() override
    {
        folder.addEightSets();
        setRandomSeed(12345);
        sounder = std::make_unique<SpindrelSounder>(folder.wide());
    }

    PitchFolder folder;
    std::unique_ptr<SpindrelSounder> sounder;
};
} // namespace

TEST_F(SpindrelSounderTest, ConstructionReadsSetsAndAppliesPresets)
{
    ASSERT_EQ(sounder->getPitchSets().size(), 8u);
    // Set 2, step 3 is 100 * 3 + 10 * 3 = 330 Hz.
    EXPECT_EQ(sounder->getPitchSets()[2][3], 330.0f);
    EXPECT_GE(sounder->getCurrentSet(), 0);
    EXPECT_LT(sounder->getCurrentSet(), 8);
    EXPECT_EQ(sounder->numOutputs, 2);
    EXPECT_EQ(sounder->numInputs, 0);
    EXPECT_EQ(sounder->sampleRate, 44100.0);
    for (int i = 0; i < 17; ++i)
    {
        // Index 31 is the last score voice, so the preset has to reach the end of the pool.
        EXPECT_EQ(sounder->getScoreVoices().voices[31].getParameter(i), SpindrelSounder::presetA[static_cast<size_t>(i)]);
        EXPECT_EQ(sounder->getResetVoices().voices[0].getParameter(i), SpindrelSounder::presetB[static_cast<size_t>(i)]);
    }
    // 29106 samples are 0.66 seconds at 44100 Hz.
    EXPECT_EQ(sounder->getEcho().getDelaySamples(), 29106);
    EXPECT_FLOAT_EQ(sounder->getEcho().getFeedback(), 0.66f);
    EXPECT_FLOAT_EQ(sounder->getResonators().getWetLevel(), 0.05f);
    EXPECT_FLOAT_EQ(sounder->getResonators().getMix(), 0.33f);
}

TEST_F(SpindrelSounderTest, IdleSounderRendersExactZeros)
{
    for (int block = 0; block < 4; ++block)
        for (float s : render(*sounder, 4096))
            ASSERT_EQ(s, 0.0f);
}

TEST_F(SpindrelSounderTest, ScoreNotesTakeFreeVoicesAndTheThirtyThirdIsDropped)
{
    sounder->setPitchSet(0);
    sounder->playScoreNote(1);
    sounder->playScoreNote(2);
    // One frame is enough for the queued notes to take their voices.
    render(*sounder, 1);
    const auto& voices = sounder->getScoreVoices().voices;
    EXPECT_TRUE(voices[0].isPlaying());
    EXPECT_TRUE(voices[1].isPlaying());
    // Score notes sound at a quarter of the listed frequency: step 1 of set 0 is 110 Hz, giving
    // 27.5 Hz.
    EXPECT_EQ(voices[0].getFrequency(), 110.0f * 0.25f);
    EXPECT_EQ(voices[1].getFrequency(), 120.0f * 0.25f);
    EXPECT_EQ(countPlaying(sounder->getResetVoices()), 0);

    for (int i = 0; i < 31; ++i)
        sounder->playScoreNote(7);
    // With the two earlier notes, these 31 make 33 requests for 32 voices.
    render(*sounder, 1);
    EXPECT_EQ(countPlaying(sounder->getScoreVoices()), 32);
    // The 33rd took no voice: every voice but the first two still has the seventh step.
    for (size_t v = 2; v < voices.size(); ++v)
        EXPECT_EQ(voices[v].getFrequency(), 170.0f * 0.25f);
    EXPECT_EQ(voices[0].getFrequency(), 110.0f * 0.25f);

    // Clipped and finite with every voice sounding.
    for (float s : render(*sounder, 20000))
    {
        ASSERT_TRUE(std::isfinite(s));
        // The small margin allows for float rounding at the clipping level of 0.325.
        ASSERT_LE(std::fabs(s), 0.325f + 1e-6f);
    }
}

TEST_F(SpindrelSounderTest, ResetNoteOfSetThreeSoundsASixteenthOfItsFrequency)
{
    sounder->setPitchSet(3);
    sounder->playResetNote(0);
    render(*sounder, 1);
    EXPECT_EQ(sounder->getCurrentSet(), 3);
    // Step 0 of set 3 is 400 Hz, so the voice runs at 25 Hz.
    EXPECT_EQ(sounder->getResetVoices().voices[0].getFrequency(), sounder->getPitchSets()[3][0] / 16.0f);
    EXPECT_EQ(countPlaying(sounder->getScoreVoices()), 0);
    // setPitchSet wraps at eight.
    sounder->setPitchSet(11);
    EXPECT_EQ(sounder->getCurrentSet(), 3);
}

TEST_F(SpindrelSounderTest, ResonatorsReachTheirDelaysAfterExactly10000Samples)
{
    // Lets any glide left from construction finish, so that the next one starts from settled
    // delays.
    render(*sounder, 20000);
    // A neighbouring set differs in all eight frequencies, so each delay has to move; with the
    // same set the EXPECT_NE below would fail.
    const int next = (sounder->getCurrentSet() + 1) % 8;
    sounder->setPitchSet(next);
    render(*sounder, 9999);
    const ResonatorBank& bank = sounder->getResonators();
    for (int k = 0; k < 8; ++k)
    {
        // A delay is one period in samples: 100 Hz gives 44100 / 100 = 441.
        EXPECT_EQ(bank.getTargetDelay(k), 44100.0f / sounder->getPitchSets()[static_cast<size_t>(next)][static_cast<size_t>(k)]);
        EXPECT_NE(bank.getCurrentDelay(k), bank.getTargetDelay(k)) << k;
    }
    render(*sounder, 1);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(bank.getCurrentDelay(k), bank.getTargetDelay(k)) << k;
    // Rendering on shows that the delays stay at their targets and do not drift past them.
    render(*sounder, 5000);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(bank.getCurrentDelay(k), bank.getTargetDelay(k)) << k;
}

TEST_F(SpindrelSounderTest, RandomPitchSetNeverKeepsTheCurrentOne)
{
    std::vector<int> seen(8, 0);
    for (int i = 0; i < 400; ++i)
    {
        const int before = sounder->getCurrentSet();
        sounder->selectRandomPitchSet();
        ASSERT_NE(sounder->getCurrentSet(), before);
        ++seen[static_cast<size_t>(sounder->getCurrentSet())];
    }
    for (int count : seen)
        EXPECT_GT(count, 0);
}

TEST_F(SpindrelSounderTest, LongRenderIsMadeInPiecesAndEqualsSmallBlocks)
{
    PitchFolder sameFolder;
    sameFolder.addEightSets();
    // Seeding again makes the twin's construction draw the same random numbers as the fixture's
    // sounder; a different starting state could make the outputs differ.
    setRandomSeed(12345);
    SpindrelSounder twin(sameFolder.wide());
    for (SpindrelSounder* s : {sounder.get(), &twin})
    {
        s->setPitchSet(4);
        s->playResetNote(2);
        s->playScoreNote(5);
    }
    const int frames = 200000;
    const std::vector<float> whole = render(*sounder, frames);
    std::vector<float> blocks(2 * static_cast<size_t>(frames));
    // 200000 frames split into 48 blocks of 4096 and a last one of 3392. The offset is doubled
    // because a frame is two floats. The null input must give the same sound as the filled one
    // used for the whole render.
    for (int done = 0; done < frames; done += 4096)
        twin.render(nullptr, blocks.data() + 2 * done, std::min(4096, frames - done));
    ASSERT_EQ(whole.size(), blocks.size());
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ(whole[i], blocks[i]) << i;
    float peak = 0.0f;
    // Starts at frame 100000, about 2.3 seconds in.
    for (size_t i = 2 * 100000; i < whole.size(); ++i)
        peak = std::max(peak, std::fabs(whole[i]));
    // The echo and the resonators still ring after the notes have ended.
    EXPECT_GT(peak, 0.0f);
}

TEST_F(SpindrelSounderTest, OtherChannelLayoutsGetSilenceWithinTheirBuffer)
{
    sounder->setPitchSet(0);
    sounder->playScoreNote(0);
    // With one output, 200 frames are 200 floats. Writing stereo would take 400 and run past the
    // 300 here, and the 7.0 values after the first 200 reveal any overrun.
    sounder->numOutputs = 1;
    std::vector<float> out(300, 7.0f);
    sounder->render(nullptr, out.data(), 200);
    for (size_t i = 0; i < 200; ++i)
        ASSERT_EQ(out[i], 0.0f);
    for (size_t i = 200; i < out.size(); ++i)
        ASSERT_EQ(out[i], 7.0f);
}

TEST(SpindrelSounderPitchFiles, LinesThatAreNotFrequenciesAreSkipped)
{
    PitchFolder folder;
    // Name order, not listing order; the last line has no newline; a line too long to read is
    // skipped and the rest of the file still read; hidden files, folders and FIFOs (which would
    // make the start wait for a writer) are not sets.
    folder.addFile("b.txt", "abc\n\n" + std::string(20000, '9') + "\n440\n12x\nnan\ninf\n-5\n0\r\n  330  \r\n550");
    // The literal is split after the byte order mark because a hex escape takes in all the hex
    // digits that follow, so 220 would otherwise become part of it. The mark must not spoil the
    // first number.
    folder.addFile("a.txt", "\xEF\xBB\xBF" "220.5\n");
    // An empty visible file counts as a set, so this one has to be left out for its leading dot.
    folder.addFile(".keep", "");
    std::filesystem::create_directory(std::filesystem::path(folder.path) / "sub");
    ASSERT_EQ(mkfifo((folder.path + "/c.fifo").c_str(), 0600), 0);
    // The capture must exist before the sounder, which logs while it is being constructed.
    TestSupport::LogCapture log;
    SpindrelSounder sounder(folder.wide());
    // The six are abc, 12x, nan, inf, -5 and 0. The blank line is not counted, and the overlong
    // one has its own message.
    EXPECT_TRUE(log.contains("SpindrelSounder: Skipped 6 lines that are not frequencies in " + folder.path + "/b.txt\n"))
        << log.text();
    EXPECT_TRUE(log.contains("UTF8File: Skipped a line longer than 16383 bytes in " + folder.path + "/b.txt\n"));
    ASSERT_EQ(sounder.getPitchSets().size(), 2u);
    EXPECT_EQ(sounder.getPitchSets()[0], std::vector<float>({220.5f}));
    EXPECT_EQ(sounder.getPitchSets()[1], std::vector<float>({440.0f, 330.0f, 550.0f}));
}

TEST(SpindrelSounderPitchFiles, MissingSetsAndStepsAreSkippedQuietly)
{
    PitchFolder folder;
    folder.addFile("0.txt", "200\n300\n");
    folder.addFile("1.txt", "400\n");
    folder.addFile("2.txt", "");
    setRandomSeed(7);
    SpindrelSounder sounder(folder.wide());
    ASSERT_EQ(sounder.getPitchSets().size(), 3u);
    render(sounder, 20000);

    // Set 0 has two steps: only resonators 0 and 1 are retuned, step 5 is no note.
    sounder.setPitchSet(0);
    sounder.playScoreNote(5);
    sounder.playScoreNote(1);
    render(sounder, 10000);
    EXPECT_EQ(countPlaying(sounder.getScoreVoices()), 1);
    // Step 1 is 300 Hz, a quarter of which is 75 Hz. Voice 0 was still free because step 5 took
    // none.
    EXPECT_EQ(sounder.getScoreVoices().voices[0].getFrequency(), 75.0f);
    EXPECT_EQ(sounder.getResonators().getCurrentDelay(0), 44100.0f / 200.0f);
    EXPECT_EQ(sounder.getResonators().getCurrentDelay(1), 44100.0f / 300.0f);

    // Sets beyond what was loaded, empty sets and negative indices: nothing plays, nothing breaks.
    for (int set : {2, 5, 7, -3})
    {
        // Set 2 was read from an empty file, 5 and 7 lie beyond the three loaded, and -3 is
        // negative.
        sounder.setPitchSet(set);
        sounder.playResetNote(0);
        sounder.playScoreNote(0);
    }
    sounder.playScoreNote(-1);
    sounder.playScoreNote(8);
    render(sounder, 1);
    EXPECT_EQ(countPlaying(sounder.getResetVoices()), 0);
    // The one voice is the earlier 75 Hz note, still sounding.
    EXPECT_EQ(countPlaying(sounder.getScoreVoices()), 1);
    // Still exactly the delay from set 0: a glide begun by one of those sets would have moved it
    // within the rendered frame.
    EXPECT_EQ(sounder.getResonators().getCurrentDelay(1), 44100.0f / 300.0f);
}

TEST(SpindrelSounderPitchFiles, NoFolderOrOneSetStaysSilentWithoutHanging)
{
    SpindrelSounder none(L"/nonexistent/pitches");
    EXPECT_TRUE(none.getPitchSets().empty());
    EXPECT_EQ(none.getCurrentSet(), -1);
    // There is no set to choose, so drawing until a different one turns up would not end.
    none.selectRandomPitchSet();
    none.setPitchSet(0);
    none.playScoreNote(0);
    none.playResetNote(0);
    for (float s : render(none, 2048))
        ASSERT_EQ(s, 0.0f);

    PitchFolder folder;
    folder.addFile("only.txt", "300\n");
    SpindrelSounder one(folder.wide());
    EXPECT_EQ(one.getCurrentSet(), 0);
    // A lone set has no alternative, so here the current one is kept.
    one.selectRandomPitchSet();
    EXPECT_EQ(one.getCurrentSet(), 0);
}

TEST(SpindrelSounderPitchFiles, ShippedPitchSetsAreEnoughForTheGame)
{
    SpindrelSounder sounder(std::filesystem::path(BLIMMER_PITCHES_DIR).wstring());
    const auto& sets = sounder.getPitchSets();
    ASSERT_GE(sets.size(), 8u);
    for (const auto& set : sets)
    {
        // Notes are asked for by steps 0 to 7, and a shorter set would leave some of them silent.
        ASSERT_GE(set.size(), 8u);
        for (float f : set)
        {
            EXPECT_GT(f, 20.0f);
            EXPECT_LT(f, 5000.0f);
        }
    }
}

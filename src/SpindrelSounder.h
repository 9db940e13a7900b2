#ifndef BLIMMER_SPINDRELSOUNDER_H
#define BLIMMER_SPINDRELSOUNDER_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "EchoDelay.h"
#include "ResonatorBank.h"
#include "sound/PolyphonicSynth.h"
#include "sound/SimpleSynth.h"
#include "sound/Sounder.h"
#include "sound/SpscQueue.h"

// The game's sound: score and reset notes from two 32-voice synths, through a stereo echo, eight
// resonators tuned to the current pitch set, and a soft clip. Renders two channels at 44100 Hz,
// or at the rate the audio device tells it before its first block.
//
// Threads: the game thread owns currentSet and calls setPitchSet / selectRandomPitchSet /
// playScoreNote / playResetNote, which only post commands; the audio thread owns the voices and
// effects and applies the commands at the start of each render block. pitchSets and tuning are
// fixed after construction.
class SpindrelSounder : public Sounder
{
  public:
    static constexpr int numVoices = 32;
    static constexpr int stepsPerSet = 8;
    using Voices = PolyphonicSynth<SimpleSynth, numVoices>;

    // Reads the pitch sets from the "pitches" folder beside the executable.
    SpindrelSounder();
    // Reads the pitch sets from pitchFolder (every file one set, in name order).
    explicit SpindrelSounder(const std::wstring& pitchFolder);

    void render(float* inputs, float* outputs, int frameCount) override;
    // The game registers no sound files.
    void addSoundFile(std::shared_ptr<SoundFileLoader> file) override {}
    // Main thread, before the device's first block: the voices, echo and resonators take the rate.
    void prepareToPlay(int inputs, int outputs, double rate) override;

    void setPitchSet(int index);
    void selectRandomPitchSet();
    void playScoreNote(int step);
    void playResetNote(int step);

    // Game thread.
    int getCurrentSet() const { return currentSet; }
    const std::vector<std::vector<float>>& getPitchSets() const { return pitchSets; }
    // Notes and retunings dropped because the audio thread had not taken the earlier ones yet.
    int getDroppedCommands() const { return droppedCommands; }

    // Audio thread (or any thread while nothing renders).
    const Voices& getResetVoices() const { return resetVoices; }
    const Voices& getScoreVoices() const { return scoreVoices; }
    const EchoDelay& getEcho() const { return echo; }
    const ResonatorBank& getResonators() const { return resonators; }

    static const std::array<float, SimpleSynth::numParameters> presetA;
    static const std::array<float, SimpleSynth::numParameters> presetB;
    static constexpr int maxBlock = ResonatorBank::lineLength;

  private:
    struct Command
    {
        enum class Kind { scoreNote, resetNote, retune };
        Kind kind = Kind::scoreNote;
        // The note's frequency, or the resonators' frequencies (0 leaves a resonator as it is).
        std::array<float, stepsPerSet> frequencies{};
    };

    void readPitchSets(const std::wstring& folder);
    void retuneToCurrentSet();
    void postNote(Command::Kind kind, int step);
    void post(const Command& command);
    void applyCommands();
    void renderPiece(float* outputs, int frameCount);

    Voices resetVoices;
    Voices scoreVoices;
    EchoDelay echo;
    ResonatorBank resonators;
    float tuning = 1.0f;
    float clipAmount = 0.5f;
    std::vector<std::vector<float>> pitchSets;
    int currentSet = -1;

    SpscQueue<Command, 256> commands;
    int droppedCommands = 0;
};

#endif

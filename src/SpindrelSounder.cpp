#include "SpindrelSounder.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>

#include "Random.h"
#include "helper/DebugFile.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"
#include "sound/FastTanh.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define SPINDREL_HAS_SSE 1
#endif

namespace
{
// Decaying tails in the voices, echo and resonators would otherwise sink into denormal numbers,
// which cost a hundred times more on x86; the audio thread flushes them to zero while rendering.
class DenormalGuard
{
  public:
#ifdef SPINDREL_HAS_SSE
    DenormalGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); }
    ~DenormalGuard() { _mm_setcsr(saved); }

  private:
    unsigned int saved;
#endif
};

// One frequency per line; anything else on the line (or a line that is not a positive finite
// number) makes the line count for nothing.
bool parseFrequency(const std::wstring& line, float& value)
{
    const wchar_t* begin = line.c_str();
    wchar_t* end = nullptr;
    const float parsed = std::wcstof(begin, &end);
    if (end == begin)
        return false;
    while (*end != L'\0' && std::iswspace(static_cast<wint_t>(*end)))
        ++end;
    if (*end != L'\0' || !std::isfinite(parsed) || !(parsed > 0.0f))
        return false;
    value = parsed;
    return true;
}
} // namespace

const std::array<float, SimpleSynth::numParameters> SpindrelSounder::presetA = {
    1.0f,       0.1223345f, 0.0f, 0.0f,      0.0f,       0.1885965f, 0.6197917f, -0.9727273f, 0.0f,
    0.0f,       0.0f,       0.8617511f, 0.2522277f, 2.4554455f, 1.0f, 0.0f,      1.0f};

const std::array<float, SimpleSynth::numParameters> SpindrelSounder::presetB = {
    0.5058824f, 0.0f,       0.4709302f, 0.0f, 1.0f,      0.1491228f, 0.8114035f, 0.1727273f, 1.0f,
    0.0f,       0.5614035f, 0.5f,       0.5f, 2.7376237f, 0.25f,     0.0f,       1.0f};

SpindrelSounder::SpindrelSounder()
    : SpindrelSounder(FilePath::getChild(FilePath::getExecutableDirectory(), L"pitches"))
{
}

SpindrelSounder::SpindrelSounder(const std::wstring& pitchFolder)
{
    sampleRate = 44100.0;
    numOutputs = 2;
    numInputs = 0;

    readPitchSets(pitchFolder);
    selectRandomPitchSet();
    resetVoices.applyParameters(SimpleSynth::numParameters, presetB.data());
    scoreVoices.applyParameters(SimpleSynth::numParameters, presetA.data());
    echo.setDelay(0.66f);
    echo.setFeedback(0.66f);
    echo.setMix(0.33f);
    resonators.setMix(0.33f);
    resonators.setWetLevel(0.05f);
}

void SpindrelSounder::readPitchSets(const std::wstring& folder)
{
    // The listing order of a folder is arbitrary on most file systems; name order keeps each
    // colour's pitch set the same from one machine to the next.
    std::vector<std::wstring> files;
    for (const std::wstring& path : FilePath::getChildren(folder))
    {
        // Hidden files (".keep", editor leftovers) are not pitch sets, and only regular files are
        // read: a FIFO would make the start wait for a writer.
        const std::wstring name = FilePath::getFileName(path);
        if (!name.empty() && name[0] != L'.' && FilePath::isRegularFile(path))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());

    for (const std::wstring& path : files)
    {
        UTF8File file(path);
        std::vector<float> set;
        int skipped = 0;
        file.forEachLine([&set, &skipped](const std::wstring& line) {
            if (line.empty())
                return;
            float value = 0.0f;
            if (parseFrequency(line, value))
                set.push_back(value);
            else
                ++skipped;
        });
        if (skipped > 0)
            DEBUG_LOG("SpindrelSounder: Skipped " << skipped << " lines that are not frequencies in " << path);
        if (set.size() < static_cast<size_t>(stepsPerSet))
            DEBUG_LOG("SpindrelSounder: Pitch set " << pitchSets.size() << " has only " << set.size()
                                                    << " frequencies: " << path);
        pitchSets.push_back(std::move(set));
    }
    if (pitchSets.size() < static_cast<size_t>(stepsPerSet))
        DEBUG_LOG("SpindrelSounder: Found " << pitchSets.size() << " pitch sets in " << folder << ", the game uses "
                                            << stepsPerSet);
}

void SpindrelSounder::setPitchSet(int index)
{
    currentSet = index % stepsPerSet;
    retuneToCurrentSet();
}

void SpindrelSounder::selectRandomPitchSet()
{
    const int numSets = static_cast<int>(pitchSets.size());
    if (numSets == 0)
        return;
    int c = randomInt(numSets);
    // With a single set there is nothing else to move to.
    if (numSets > 1)
        while (c == currentSet)
            c = (c + 1) % numSets;
    currentSet = c;
    retuneToCurrentSet();
}

void SpindrelSounder::retuneToCurrentSet()
{
    if (currentSet < 0 || currentSet >= static_cast<int>(pitchSets.size()))
        return;
    const std::vector<float>& set = pitchSets[static_cast<size_t>(currentSet)];
    Command command;
    command.kind = Command::Kind::retune;
    for (size_t k = 0; k < command.frequencies.size() && k < set.size(); ++k)
        command.frequencies[k] = set[k] * tuning;
    post(command);
}

void SpindrelSounder::playScoreNote(int step)
{
    postNote(Command::Kind::scoreNote, step);
}

void SpindrelSounder::playResetNote(int step)
{
    postNote(Command::Kind::resetNote, step);
}

void SpindrelSounder::postNote(Command::Kind kind, int step)
{
    if (currentSet < 0 || currentSet >= static_cast<int>(pitchSets.size()))
        return;
    const std::vector<float>& set = pitchSets[static_cast<size_t>(currentSet)];
    if (step < 0 || step >= static_cast<int>(set.size()))
        return;
    Command command;
    command.kind = kind;
    command.frequencies[0] = set[static_cast<size_t>(step)] * 0.25f * tuning;
    post(command);
}

void SpindrelSounder::post(const Command& command)
{
    if (!commands.push(command))
        ++droppedCommands;
}

void SpindrelSounder::applyCommands()
{
    Command command;
    while (commands.pop(command))
    {
        if (command.kind == Command::Kind::retune)
        {
            for (int k = 0; k < stepsPerSet; ++k)
                if (command.frequencies[static_cast<size_t>(k)] > 0.0f)
                    resonators.setFrequency(k, command.frequencies[static_cast<size_t>(k)]);
            continue;
        }
        Voices& voices = command.kind == Command::Kind::scoreNote ? scoreVoices : resetVoices;
        // All voices busy: the note is dropped.
        for (SimpleSynth& voice : voices.voices)
        {
            if (!voice.isPlaying())
            {
                voice.noteOn(command.frequencies[0]);
                break;
            }
        }
    }
}

void SpindrelSounder::render(float* inputs, float* outputs, int frameCount)
{
    if (frameCount <= 0)
        return;
    DenormalGuard denormalGuard;
    applyCommands();
    if (numOutputs != 2)
    {
        // The effects are stereo; a device that settled on another layout gets silence rather
        // than frames written past its buffer.
        std::fill(outputs, outputs + static_cast<size_t>(std::max(numOutputs, 0)) * frameCount, 0.0f);
        return;
    }
    // The wet bus holds maxBlock frames; longer requests are made in pieces.
    for (int done = 0; done < frameCount; done += maxBlock)
        renderPiece(outputs + 2 * static_cast<size_t>(done), std::min(maxBlock, frameCount - done));
}

void SpindrelSounder::renderPiece(float* outputs, int frameCount)
{
    std::fill(outputs, outputs + 2 * static_cast<size_t>(frameCount), 0.0f);
    resetVoices.render(outputs, frameCount);
    scoreVoices.render(outputs, frameCount);
    echo.process(outputs, frameCount);
    resonators.process(outputs, frameCount);

    const float a = 3.0f * clipAmount / (2.0f * clipAmount + 1.0f);
    const float gain = 1.0f - 0.9f * a;
    const float drive = 9.0f * a + 1.0f;
    for (size_t i = 0; i < 2 * static_cast<size_t>(frameCount); ++i)
        outputs[i] = gain * fastTanh(drive * outputs[i]);
}

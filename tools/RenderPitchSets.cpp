// Renders the game's score and reset notes of each pitch set to a WAV file, so that a sound
// designer can hear the pitch sets without playing:
//
//     render_pitch_sets <pitch folder> [output folder]
//
// For each of the first eight sets (the ones the game reaches), pitch-set-<n>.wav holds the eight
// score notes rising, then the eight reset notes, then the echo and resonators dying away:
// 16-bit stereo at 44100 Hz.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SpindrelSounder.h"

namespace
{
constexpr int sampleRate = 44100;
constexpr int blockFrames = 1024;

void putLittleEndian(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    putLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2); // PCM
    putLittleEndian(out, 2, 2);
    putLittleEndian(out, sampleRate, 4);
    putLittleEndian(out, sampleRate * 2 * 2, 4);
    putLittleEndian(out, 2 * 2, 2);
    putLittleEndian(out, 16, 2);
    out.write("data", 4);
    putLittleEndian(out, dataBytes, 4);
    for (float s : samples)
    {
        const float clamped = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
        putLittleEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped * 32767.0f)), 2);
    }
    return static_cast<bool>(out);
}

// Renders seconds of sound from the sounder onto the end of samples.
void renderSeconds(SpindrelSounder& sounder, double seconds, std::vector<float>* samples)
{
    std::vector<float> block(2 * blockFrames);
    for (int frames = static_cast<int>(seconds * sampleRate); frames > 0; frames -= blockFrames)
    {
        const int n = frames < blockFrames ? frames : blockFrames;
        sounder.render(block.data(), block.data(), n);
        if (samples != nullptr)
            samples->insert(samples->end(), block.begin(), block.begin() + 2 * n);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: %s <pitch folder> [output folder]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path pitchFolder(argv[1]);
    const std::filesystem::path outputFolder(argc == 3 ? argv[2] : ".");
    if (!std::filesystem::is_directory(pitchFolder))
    {
        std::fprintf(stderr, "%s is not a folder\n", argv[1]);
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(outputFolder, error);

    const auto numSets = SpindrelSounder(pitchFolder.wstring()).getPitchSets().size();
    if (numSets == 0)
    {
        std::fprintf(stderr, "No pitch sets in %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (int set = 0; set < static_cast<int>(numSets) && set < SpindrelSounder::stepsPerSet; ++set)
    {
        auto sounder = std::make_unique<SpindrelSounder>(pitchFolder.wstring());
        sounder->setPitchSet(set);
        // Let the resonators glide to the set before the first note.
        renderSeconds(*sounder, 0.3, nullptr);

        std::vector<float> samples;
        const auto& steps = sounder->getPitchSets()[static_cast<size_t>(set)];
        const int numSteps = static_cast<int>(steps.size()) < SpindrelSounder::stepsPerSet
                                 ? static_cast<int>(steps.size())
                                 : SpindrelSounder::stepsPerSet;
        for (int step = 0; step < numSteps; ++step)
        {
            sounder->playScoreNote(step);
            renderSeconds(*sounder, 0.3, &samples);
        }
        renderSeconds(*sounder, 1.0, &samples);
        for (int step = 0; step < numSteps; ++step)
        {
            sounder->playResetNote(step);
            renderSeconds(*sounder, 0.6, &samples);
        }
        renderSeconds(*sounder, 4.0, &samples);

        const auto path = outputFolder / ("pitch-set-" + std::to_string(set) + ".wav");
        if (writeWav(path, samples))
        {
            std::printf("%s: set %d, %d steps\n", path.string().c_str(), set, numSteps);
        }
        else
        {
            std::fprintf(stderr, "Could not write %s\n", path.string().c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Cost of SpindrelSounder::render as a real-time factor (seconds of audio made per second of one
// core) with the effects and 0, a few, or all 64 voices sounding; a counting allocator checks that
// render allocates nothing. Goals: 15x real time with all voices, 200x with a few.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Random.h"
#include "SpindrelSounder.h"

namespace
{
std::atomic<long long> allocationCount{0};
std::atomic<long long> allocatedBytes{0};
} // namespace

void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
constexpr int blockFrames = 4096;

// A pitch folder for the benchmark's run: the shipped sets when found, otherwise eight sets made here.
std::wstring pitchFolder()
{
    const std::filesystem::path shipped(BLIMMER_PITCHES_DIR);
    if (std::filesystem::is_directory(shipped))
        return shipped.wstring();
    const auto folder = std::filesystem::temp_directory_path() / "bench-sound-pitches";
    std::filesystem::create_directories(folder);
    for (int s = 0; s < 8; ++s)
    {
        std::ofstream file(folder / ("set" + std::to_string(s) + ".txt"));
        for (int k = 0; k < 8; ++k)
            file << 200 + 25 * s + 40 * k << "\n";
    }
    return folder.wstring();
}

int countPlaying(const SpindrelSounder::Voices& voices)
{
    int playing = 0;
    for (const SimpleSynth& voice : voices.voices)
        playing += voice.isPlaying() ? 1 : 0;
    return playing;
}

// Keeps the given numbers of score and reset voices sounding, the way hits in a game would.
void topUp(SpindrelSounder& sounder, int score, int reset, int& step)
{
    for (int n = countPlaying(sounder.getScoreVoices()); n < score; ++n)
        sounder.playScoreNote(step++ % 8);
    for (int n = countPlaying(sounder.getResetVoices()); n < reset; ++n)
        sounder.playResetNote(step++ % 8);
}

void renderWithVoices(benchmark::State& state, int score, int reset)
{
    setRandomSeed(2024);
    auto sounder = std::make_unique<SpindrelSounder>(pitchFolder());
    sounder->setPitchSet(3);
    std::vector<float> buffer(2 * blockFrames);
    int step = 0;
    long long allocations = 0;
    long long voiceBlocks = 0;
    for (auto _ : state)
    {
        topUp(*sounder, score, reset, step);
        const long long before = allocationCount.load(std::memory_order_relaxed);
        sounder->render(buffer.data(), buffer.data(), blockFrames);
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        voiceBlocks += countPlaying(sounder->getScoreVoices()) + countPlaying(sounder->getResetVoices());
        benchmark::DoNotOptimize(buffer.data());
    }
    if (allocations != 0)
        state.SkipWithError("render allocated memory");
    const double seconds = static_cast<double>(state.iterations()) * blockFrames / 44100.0;
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["allocs"] = static_cast<double>(allocations);
    state.counters["voices"] = state.iterations() > 0 ? static_cast<double>(voiceBlocks) / state.iterations() : 0.0;
}

void BM_Silence(benchmark::State& state)
{
    renderWithVoices(state, 0, 0);
}

void BM_GameMoment(benchmark::State& state)
{
    renderWithVoices(state, 2, 1);
}

void BM_AllVoices(benchmark::State& state)
{
    renderWithVoices(state, 32, 32);
}

// Peers: one voice alone, and the zeroing of the block, to set the sounder's figures against.
void BM_OneVoiceAlone(benchmark::State& state)
{
    SimpleSynth voice;
    std::vector<float> buffer(2 * blockFrames);
    for (auto _ : state)
    {
        if (!voice.isPlaying())
            voice.noteOn(220.0f);
        voice.render(buffer.data(), blockFrames);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockFrames / 44100.0, benchmark::Counter::kIsRate);
}

// Construction with a pitches folder of many files (each a set of eight): reading must grow with
// the number of files, not with its square (3,000 files once took 89 s, the folder being listed
// again for every file).
void BM_ReadPitchFolder(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() /
                        ("bench-sound-many-pitches-" + std::to_string(state.range(0)));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int s = 0; s < state.range(0); ++s)
    {
        std::ofstream file(folder / ("set" + std::to_string(s) + ".txt"));
        for (int k = 0; k < 8; ++k)
            file << 200 + s % 100 + 40 * k << "\n";
    }
    for (auto _ : state)
    {
        SpindrelSounder sounder(folder.wstring());
        benchmark::DoNotOptimize(sounder.getPitchSets().data());
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_ReadPitchFolder)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Repeated, and the best repetition kept: on a shared machine other work only ever slows a run.
BENCHMARK(BM_Silence)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_GameMoment)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_AllVoices)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_OneVoiceAlone)->MinTime(0.2)->Repetitions(5);

// Collects the real-time factors so that the run can end with ratios between its cases.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const auto found = run.counters.find("realtime_x");
            if (run.run_type != Run::RT_Iteration || found == run.counters.end() || run.error_occurred)
                continue;
            double& best = factors[run.run_name.function_name];
            if (found->second.value > best)
            {
                best = found->second.value;
                const auto voices = run.counters.find("voices");
                sounding[run.run_name.function_name] = voices == run.counters.end() ? 0.0 : voices->second.value;
            }
        }
    }
    std::map<std::string, double> factors;
    // Average sounding voices per block in the best repetition.
    std::map<std::string, double> sounding;
};
} // namespace

int main(int argc, char** argv)
{
    // The sounder's footprint: its object plus what its construction allocates.
    const long long bytesBefore = allocatedBytes.load();
    {
        setRandomSeed(1);
        auto sounder = std::make_unique<SpindrelSounder>(pitchFolder());
        std::printf("SpindrelSounder: object %zu bytes, %.2f MB allocated by construction (pitch sets included)\n",
                    sizeof(SpindrelSounder), static_cast<double>(allocatedBytes.load() - bytesBefore) / (1024.0 * 1024.0));
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto factor = [&](const char* name) {
        const auto found = reporter.factors.find(name);
        return found == reporter.factors.end() ? 0.0 : found->second;
    };
    const double silence = factor("BM_Silence");
    const double moment = factor("BM_GameMoment");
    const double all = factor("BM_AllVoices");
    const double one = factor("BM_OneVoiceAlone");
    std::printf("\nReal-time factors, best of 5: silence %.0fx, game moment %.0fx (goal 200x), all 64 voices %.1fx (goal 15x), one voice alone %.0fx\n",
                silence, moment, all, one);
    // Notes end inside a block and are only restarted at the next, so "all voices" averages a
    // little under 64; the cost per voice measured there, scaled to a full 64.
    const double voices = reporter.sounding["BM_AllVoices"];
    if (all > 0.0 && silence > 0.0 && voices > 0.0)
    {
        const double perVoice = (1.0 / all - 1.0 / silence) / voices;
        std::printf("All voices averaged %.1f sounding; scaled to 64 sounding: %.1fx\n", voices,
                    1.0 / (1.0 / silence + 64.0 * perVoice));
    }
    if (all > 0.0 && moment > 0.0 && one > 0.0)
        std::printf("Ratios: silence / game moment %.2f, game moment / all voices %.1f, one voice / all voices %.1f\n",
                    silence / moment, moment / all, one / all);
    benchmark::Shutdown();
    return 0;
}

#pragma once

// Frames of one scene from several subjects in one window with vsync off: renderers, each measured
// against a raw OpenGL floor that draws its pixels (one floor may serve several). check() compares
// frame `checkedFrame` of each renderer with its floor's and refuses beyond `allowedDifference`
// per channel; registerRounds() times all subjects in interleaved rounds, the order rotating from
// round to round, so that all see the same load; printRatios() gives each renderer's frames per
// second and process CPU per frame (every thread: the software rasteriser's work is CPU work here)
// as ratios to its floor's in the same round, the median of the rounds, and the main thread's CPU
// time in the drawing calls.
// Main thread, current GL context.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FloorComparison
{
public:
    // One frame source, made fresh for each check and each timed run. draw() draws one whole
    // frame (the scene's frame number given) without swapping.
    class Subject
    {
    public:
        virtual ~Subject() = default;
        virtual void draw(int frame) = 0;
    };
    // Null when the subject cannot load.
    using Maker = std::function<std::unique_ptr<Subject>(int kind)>;

    static constexpr int checkedFrame = 30;
    static constexpr int allowedDifference = 2;

    struct Entry
    {
        std::string name;
        int floor;  // the index of the entry it is measured against; its own for a floor
    };

    // maker(i) makes entries[i].
    FloorComparison(std::string scene, std::vector<Entry> entries, Maker maker, SDL_Window* window);

    bool check();
    void registerRounds(int rounds, double minSeconds);
    void printRatios() const;
    // For a profiler: when argument is --frames=SCENE/SUBJECT:N, draws N frames of that subject
    // after ten to warm up, with callgrind's instrumentation on for those N only. True when it
    // named one of this comparison's subjects.
    bool profile(const std::string& argument);

    static double cpuSeconds(clockid_t clock);
    static std::string loadAverage();
    // What a drawer or a floor left bound must not reach the next one.
    static void resetGLState();

private:
    struct Result
    {
        double fps = 0.0;
        double cpuMicroseconds = 0.0;
        double drawMicroseconds = 0.0;
    };

    std::vector<unsigned char> frameOf(int kind);
    void time(benchmark::State& state, int round, int kind);

    std::string scene;
    std::vector<Entry> entries;
    Maker maker;
    SDL_Window* window;
    int rounds = 0;
    std::map<std::pair<int, int>, Result> results;  // (round, subject)
};

/*
 * Measures each renderer's speed as a ratio to a floor that draws the same scene. Subjects come
 * fresh from the maker for every use and share one window and context, so GL state is cleared
 * before each is built. The pixel check comes first, since ratios mean little when the pictures
 * differ. Registering rounds only queues benchmarks; running them fills a result map keyed by
 * round and kind, which the printed table then reads. The queued callbacks hold this object's
 * pointer, so it must outlive the run. Profiling is a separate path that stores no results.
 */
#include "FloorComparison.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace
{
// Needs at least one value. Sorts its own copy, so the caller's round order survives. An even
// count averages the middle two: 1.0, 3.0, 1.2, 1.1 gives (1.1 + 1.2) / 2 = 1.15, so one disturbed
// round barely counts.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}
}

FloorComparison::FloorComparison(std::string scene_, std::vector<Entry> entries_, Maker maker_, SDL_Window* window_)
    : scene(std::move(scene_)), entries(std::move(entries_)), maker(std::move(maker_)), window(window_)
{
}

double FloorComparison::cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Where /proc/loadavg cannot be read, the three fields stay empty and only the separating spaces
// are returned.
std::string FloorComparison::loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void FloorComparison::resetGLState()
{
    glUseProgram(0);
    // Vertex array 0 has to be bound before the attribute arrays are disabled below, because that
    // switch belongs to whichever vertex array is bound.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLuint i = 0; i < 3; ++i)
        glDisableVertexAttribArray(i);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    for (GLint unit = 0; unit < std::min(units, 16); ++unit)
    {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

// Returns the subject's pixels as tightly packed RGB bytes, or an empty vector when the maker
// gives no subject.
std::vector<unsigned char> FloorComparison::frameOf(int kind)
{
    resetGLState();
    std::unique_ptr<Subject> subject = maker(kind);
    if (!subject)
        return {};
    // Every frame from 0 is drawn, not just the checked one, so state a subject builds up between
    // frames is the same for all.
    for (int frame = 0; frame <= checkedFrame; ++frame)
        subject->draw(frame);
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // The default alignment of 4 pads rows: at a width of 1281, 3843 bytes would become 3844 and
    // overrun the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Read before the swap, after which the back buffer's contents are undefined.
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    SDL_GL_SwapWindow(window);
    return pixels;
}

bool FloorComparison::check()
{
    const int count = static_cast<int>(entries.size());
    // Floors are drawn once, in a first pass, so a renderer may be listed before its floor and
    // several may share one.
    std::map<int, std::vector<unsigned char>> floors;
    for (int kind = 0; kind < count; ++kind)
        if (entries[kind].floor == kind)
        {
            floors[kind] = frameOf(kind);
            if (floors[kind].empty())
            {
                std::printf("%s: %s could not load or cannot replay the frame.\n", scene.c_str(),
                            entries[kind].name.c_str());
                return false;
            }
        }
    bool same = true;
    for (int kind = 0; kind < count; ++kind)
    {
        const Entry& entry = entries[kind];
        if (entry.floor == kind)
            continue;
        const std::vector<unsigned char>& floor = floors[entry.floor];
        const std::vector<unsigned char> frame = frameOf(kind);
        // A subject that failed to load gives an empty frame, which cannot match the floor's size.
        // The loop goes on, so the remaining renderers are still reported.
        if (frame.size() != floor.size())
        {
            std::printf("%s: %s could not load.\n", scene.c_str(), entry.name.c_str());
            same = false;
            continue;
        }
        int worst = 0;
        size_t differing = 0;
        for (size_t i = 0; i < frame.size(); ++i)
        {
            const int d = std::abs(static_cast<int>(frame[i]) - static_cast<int>(floor[i]));
            worst = std::max(worst, d);
            differing += d > 0;
        }
        std::printf("%s, frame %d, %s against %s: largest difference %d/255, %zu of %zu channels differ\n",
                    scene.c_str(), checkedFrame, entry.name.c_str(), entries[entry.floor].name.c_str(), worst,
                    differing, frame.size());
        same = same && worst <= allowedDifference;
    }
    if (!same)
        std::printf("%s: a floor does not draw its renderer's pixels; the ratios would mean nothing.\n", scene.c_str());
    return same;
}

// The benchmark library may call this several times with growing iteration counts; each call
// overwrites the same result, so the last one stands. A subject that fails to load stores nothing.
void FloorComparison::time(benchmark::State& state, int round, int kind)
{
    resetGLState();
    std::unique_ptr<Subject> subject = maker(kind);
    if (!subject)
    {
        state.SkipWithError("could not load");
        return;
    }
    int frame = 0;
    double drawSeconds = 0.0;
    // Finishes the loading work first, so that it is not charged to the timed frames.
    glFinish();
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // This clock counts the calling thread alone and stops before the swap, so waiting and
        // other threads' work stay out of the draw figure.
        const double drawStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        subject->draw(frame++);
        drawSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - drawStart;
        SDL_GL_SwapWindow(window);
    }
    // Queued frames must be complete before the clocks are read, or their cost would be missed.
    glFinish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double frames = static_cast<double>(state.iterations());
    Result& result = results[{round, kind}];
    result.fps = frames / wall;
    result.cpuMicroseconds = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) * 1e6 / frames;
    result.drawMicroseconds = drawSeconds * 1e6 / frames;
    state.counters["fps"] = result.fps;
    state.counters["cpu_us"] = result.cpuMicroseconds;
    state.counters["draw_us"] = result.drawMicroseconds;
}

void FloorComparison::registerRounds(int rounds_, double minSeconds)
{
    rounds = rounds_;
    // Each round starts one subject later than the last: none always runs first, or always after
    // a particular other.
    const int count = static_cast<int>(entries.size());
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < count; ++i)
        {
            // With three entries, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
            const int kind = (i + round) % count;
            const std::string name = scene + "/" + entries[kind].name + "/round:" + std::to_string(round + 1);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [this, round, kind](benchmark::State& state) { time(state, round, kind); })
                ->UseRealTime()
                ->MinTime(minSeconds)
                ->Unit(benchmark::kMillisecond);
        }
}

// Ratios are taken within a round, where both sides met similar load, and only then reduced to a
// median.
void FloorComparison::printRatios() const
{
    std::printf("\n%s, each against its floor, this run (median of %d rounds; per round in brackets):\n",
                scene.c_str(), rounds);
    std::printf("%-30s %26s %34s %16s\n", "", "frames per second", "process CPU per frame", "draw calls CPU");
    for (int kind = 0; kind < static_cast<int>(entries.size()); ++kind)
    {
        const int floorKind = entries[kind].floor;
        std::vector<double> fps, cpu, draw, fpsRatio, cpuRatio;
        std::string fpsRounds, cpuRounds;
        for (int round = 0; round < rounds; ++round)
        {
            auto mine = results.find({round, kind});
            auto base = results.find({round, floorKind});
            // A round lacking either side is left out, for instance when a benchmark filter
            // excluded it.
            if (mine == results.end() || base == results.end())
                continue;
            fps.push_back(mine->second.fps);
            cpu.push_back(mine->second.cpuMicroseconds);
            draw.push_back(mine->second.drawMicroseconds);
            fpsRatio.push_back(mine->second.fps / base->second.fps);
            cpuRatio.push_back(mine->second.cpuMicroseconds / base->second.cpuMicroseconds);
            char text[32];
            std::snprintf(text, sizeof(text), "%s%.2f", fpsRounds.empty() ? "" : " ", fpsRatio.back());
            fpsRounds += text;
            std::snprintf(text, sizeof(text), "%s%.2f", cpuRounds.empty() ? "" : " ", cpuRatio.back());
            cpuRounds += text;
        }
        if (fps.empty())
            continue;
        std::printf("%-30s %6.1f/s  %5.2f [%s]  %7.0f us  %5.2f x [%s]  %7.0f us\n", entries[kind].name.c_str(),
                    median(fps), median(fpsRatio), fpsRounds.c_str(), median(cpu), median(cpuRatio),
                    cpuRounds.c_str(), median(draw));
        if (floorKind != kind && floorKind != 0)
            std::printf("%-30s (against %s)\n", "", entries[floorKind].name.c_str());
    }
}

// True means the argument named a subject, even one that failed to load; false lets the caller try
// its next argument. For scene Frame, "--frames=Frame/GLESDrawer:200" draws 210 frames and counts
// the last 200.
bool FloorComparison::profile(const std::string& argument)
{
    const std::string prefix = "--frames=" + scene + "/";
    const size_t colon = argument.rfind(':');
    if (argument.rfind(prefix, 0) != 0 || colon == std::string::npos)
        return false;
    const std::string name = argument.substr(prefix.size(), colon - prefix.size());
    const int frames = std::atoi(argument.c_str() + colon + 1);
    for (int kind = 0; kind < static_cast<int>(entries.size()); ++kind)
    {
        if (name != entries[kind].name)
            continue;
        resetGLState();
        std::unique_ptr<Subject> subject = maker(kind);
        if (!subject)
            return true;
        for (int frame = 0; frame < 10 + frames; ++frame)
        {
            if (frame == 10)
            {
                // Drains the warm-up frames' pending work before counting starts.
                glFinish();
                CALLGRIND_START_INSTRUMENTATION;
            }
            subject->draw(frame);
            SDL_GL_SwapWindow(window);
        }
        glFinish();
        CALLGRIND_STOP_INSTRUMENTATION;
        return true;
    }
    return false;
}

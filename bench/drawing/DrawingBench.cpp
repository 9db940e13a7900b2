// A frame shaped like the game's (GameShapedFrame.h) drawn on each renderer and on the raw
// OpenGL floor (RawFloor.h) into one 1280 by 720 window with vsync off, in interleaved rounds so
// that all three see the same load. Before timing, frame 30 of each renderer is compared with the
// floor's frame 30: the run stops when any channel differs by more than 2/255.
// Reported per run: frames per second (including the swap and the software rasteriser's threads),
// the process's CPU time per frame (every thread: the rasteriser's work is CPU work here), and
// the main thread's CPU time in the drawing calls; then each renderer's ratios to the floor, the
// median of the rounds.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "AppSettings.h"
#include "GameShapedFrame.h"
#include "RawFloor.h"
#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"

namespace
{

SDL_Window* window = nullptr;
constexpr int rounds = 4;
constexpr int checkedFrame = 30;
constexpr int allowedDifference = 2;
const char* const subjects[3] = {"Floor", "GLImmediateDrawer", "GLESDrawer"};

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What a drawer or the floor left bound must not reach the next one.
void resetGLState()
{
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLuint i = 0; i < 3; ++i)
        glDisableVertexAttribArray(i);
    for (GLenum unit = 0; unit < 4; ++unit)
    {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

// One frame source: a renderer with the game-shaped frame, or the floor.
class Subject
{
public:
    explicit Subject(int kind)
    {
        resetGLState();
        if (kind == 0)
        {
            floor = std::make_unique<RawFloor>();
            loaded = floor->load();
            return;
        }
        if (kind == 1)
            drawer = std::make_shared<GLImmediateDrawer>();
        else
            drawer = std::make_shared<GLESDrawer>();
        AppSettings settings;
        settings.aspectMode = 1;
        drawer->init(1280, 720, settings);
        GameShapedFrame::load(*drawer);
        loaded = true;
    }

    void draw(int frame)
    {
        if (floor)
            floor->drawFrame(frame);
        else
            GameShapedFrame::drawFrame(*drawer, frame, scoreLayout, titleLayout);
    }

    bool loaded = false;

private:
    std::unique_ptr<RawFloor> floor;
    std::shared_ptr<GLDrawerBase> drawer;
    TextLayout scoreLayout;
    TextLayout titleLayout;
};

std::vector<unsigned char> frameOf(int kind)
{
    Subject subject(kind);
    if (!subject.loaded)
        return {};
    // The renderers' blend factors change from frame 1 on; the frames before lead up to it.
    for (int frame = kind == 0 ? checkedFrame : 0; frame <= checkedFrame; ++frame)
        subject.draw(frame);
    std::vector<unsigned char> pixels(1280 * 720 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1280, 720, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    SDL_GL_SwapWindow(window);
    return pixels;
}

// The largest difference of any channel, and how many channels differ at all.
bool checkAgainstFloor()
{
    const std::vector<unsigned char> floor = frameOf(0);
    if (floor.empty())
    {
        std::printf("The floor could not load its programs or its font.\n");
        return false;
    }
    bool same = true;
    for (int kind : {1, 2})
    {
        const std::vector<unsigned char> frame = frameOf(kind);
        int worst = 0;
        size_t differing = 0;
        for (size_t i = 0; i < frame.size(); ++i)
        {
            const int d = std::abs(static_cast<int>(frame[i]) - static_cast<int>(floor[i]));
            worst = std::max(worst, d);
            differing += d > 0;
        }
        std::printf("Frame %d, %s against the floor: largest difference %d/255, %zu of %zu channels differ\n",
                    checkedFrame, subjects[kind], worst, differing, frame.size());
        same = same && worst <= allowedDifference;
    }
    return same;
}

struct Result
{
    double fps = 0.0;
    double cpuMicroseconds = 0.0;
    double drawMicroseconds = 0.0;
};

std::map<std::pair<int, int>, Result> results;  // (round, subject)

void BM_Frame(benchmark::State& state, int round, int kind)
{
    Subject subject(kind);
    int frame = 0;
    double drawSeconds = 0.0;
    glFinish();
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const double drawStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        subject.draw(frame++);
        drawSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - drawStart;
        SDL_GL_SwapWindow(window);
    }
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void printRatios()
{
    std::printf("\nAgainst the floor, this run (median of %d rounds; per round in brackets):\n", rounds);
    std::printf("%-18s %26s %34s %16s\n", "", "frames per second", "process CPU per frame", "draw calls CPU");
    for (int kind = 0; kind < 3; ++kind)
    {
        std::vector<double> fps, cpu, draw, fpsRatio, cpuRatio;
        std::string fpsRounds, cpuRounds;
        for (int round = 0; round < rounds; ++round)
        {
            auto mine = results.find({round, kind});
            auto base = results.find({round, 0});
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
        std::printf("%-18s %6.1f/s  %5.2f [%s]  %7.0f us  %5.2f x [%s]  %7.0f us\n", subjects[kind], median(fps),
                    median(fpsRatio), fpsRounds.c_str(), median(cpu), median(cpuRatio), cpuRounds.c_str(),
                    median(draw));
    }
}

}

int main(int argc, char** argv)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("bench_drawing", 0, 0, 1280, 720, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
    {
        std::fprintf(stderr, "no OpenGL window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    glewInit();
    std::printf("OpenGL: %s | %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    std::printf("Load average at start: %s\n", loadAverage().c_str());

    // --frames=SUBJECT:N draws N frames of one subject after ten to warm up, and stops: for a
    // profiler's eyes. Under valgrind --tool=callgrind --instr-atstart=no only those N frames
    // are counted, the rasteriser's threads with them.
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const size_t colon = argument.find(':');
        if (argument.rfind("--frames=", 0) != 0 || colon == std::string::npos)
            continue;
        const std::string name = argument.substr(9, colon - 9);
        const int frames = std::atoi(argument.c_str() + colon + 1);
        for (int kind = 0; kind < 3; ++kind)
            if (name == subjects[kind])
            {
                Subject subject(kind);
                for (int frame = 0; frame < 10 + frames; ++frame)
                {
                    if (frame == 10)
                    {
                        glFinish();
                        CALLGRIND_START_INSTRUMENTATION;
                    }
                    subject.draw(frame);
                    SDL_GL_SwapWindow(window);
                }
                glFinish();
                CALLGRIND_STOP_INSTRUMENTATION;
            }
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
        return 0;
    }

    const bool same = checkAgainstFloor();
    if (!same)
        std::printf("The floor does not draw the renderers' pixels; its ratios would mean nothing.\n");

    if (same)
    {
        for (int round = 0; round < rounds; ++round)
            for (int kind = 0; kind < 3; ++kind)
                benchmark::RegisterBenchmark(("Frame/" + std::string(subjects[kind]) + "/round:" +
                                              std::to_string(round + 1)).c_str(),
                                             BM_Frame, round, kind)
                    ->UseRealTime()
                    ->MinTime(2.0)
                    ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        printRatios();
        std::printf("Load average at end: %s\n", loadAverage().c_str());
        benchmark::Shutdown();
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return same ? 0 : 1;
}

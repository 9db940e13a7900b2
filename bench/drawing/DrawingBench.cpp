// A frame shaped like the game's (GameShapedFrame.h) drawn on each renderer into a 1280 by 720
// window with vsync off.
// Reports frames per second (including the swap and the software rasteriser's work) and the
// CPU time of the drawing calls alone, then the shader renderer's ratios against the immediate one.
// The drawing calls' time is the calling thread's CPU time: their wall time also holds waits for
// the rasteriser threads to finish the previous frame and whatever else runs on the machine.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "GameShapedFrame.h"
#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"
#include "drawing/TextureAtlas.h"

namespace
{

SDL_Window* window = nullptr;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::shared_ptr<GLDrawerBase> startDrawer(bool shader)
{
    glUseProgram(0);
    glBindVertexArray(0);
    for (GLuint i = 0; i < 3; ++i)
        glDisableVertexAttribArray(i);
    std::shared_ptr<GLDrawerBase> drawer;
    if (shader)
        drawer = std::make_shared<GLESDrawer>();
    else
        drawer = std::make_shared<GLImmediateDrawer>();
    AppSettings settings;
    settings.aspectMode = 1;
    drawer->init(1280, 720, settings);
    GameShapedFrame::load(*drawer);
    return drawer;
}

std::map<std::string, double> framesPerSecond;
std::map<std::string, double> drawMicroseconds;

void BM_Frame(benchmark::State& state, bool shader)
{
    std::shared_ptr<GLDrawerBase> drawer = startDrawer(shader);
    TextLayout scoreLayout;
    TextLayout titleLayout;
    int frame = 0;
    double drawSeconds = 0.0;
    double drawWallSeconds = 0.0;
    for (auto _ : state)
    {
        const double startCpu = threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        GameShapedFrame::drawFrame(*drawer, frame++, scoreLayout, titleLayout);
        drawWallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        drawSeconds += threadSeconds() - startCpu;
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draw_us"] = drawSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["draw_wall_us"] = drawWallSeconds * 1e6 / static_cast<double>(state.iterations());
}

// The floor under both: clearing and swapping an empty frame.
void BM_EmptyFrame(benchmark::State& state)
{
    std::shared_ptr<GLDrawerBase> drawer = startDrawer(true);
    for (auto _ : state)
    {
        drawer->beginFrame();
        drawer->endFrame();
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
            {
                auto fps = run.counters.find("fps");
                auto draw = run.counters.find("draw_us");
                if (fps != run.counters.end())
                    framesPerSecond[run.benchmark_name()] = fps->second.value;
                if (draw != run.counters.end())
                    drawMicroseconds[run.benchmark_name()] = draw->second.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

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

    benchmark::RegisterBenchmark("EmptyFrame", BM_EmptyFrame)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("Frame/GLImmediateDrawer", BM_Frame, false)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("Frame/GLESDrawer", BM_Frame, true)->UseRealTime()->MinTime(3.0);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string immediate = "Frame/GLImmediateDrawer/min_time:3.000/real_time";
    const std::string shader = "Frame/GLESDrawer/min_time:3.000/real_time";
    if (framesPerSecond.count(immediate) && framesPerSecond.count(shader))
    {
        std::printf("GLESDrawer / GLImmediateDrawer frames per second: %.2f (%.1f / %.1f)\n",
                    framesPerSecond[shader] / framesPerSecond[immediate], framesPerSecond[shader],
                    framesPerSecond[immediate]);
        std::printf("GLESDrawer / GLImmediateDrawer CPU time of the drawing calls: %.2f (%.0f us / %.0f us)\n",
                    drawMicroseconds[shader] / drawMicroseconds[immediate], drawMicroseconds[shader],
                    drawMicroseconds[immediate]);
    }
    benchmark::Shutdown();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// A frame shaped like the game's (GameShapedFrame.h) drawn on each renderer and on the raw
// OpenGL floor (RawFloor.h) into one 1280 by 720 window with vsync off, in interleaved rounds so
// that all three see the same load (FloorComparison.h), the order rotating from round to round. Before timing, frame 30 of each renderer
// is compared with the floor's frame 30: the run stops when any channel differs by more than 2/255.
// Reported per run: frames per second (including the swap and the software rasteriser's threads),
// the process's CPU time per frame (every thread: the rasteriser's work is CPU work here), and
// the main thread's CPU time in the drawing calls; then each renderer's ratios to the floor, the
// median of the rounds.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>

#include "AppSettings.h"
#include "FloorComparison.h"
#include "GameShapedFrame.h"
#include "RawFloor.h"
#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"

namespace
{

constexpr int rounds = 4;

class FloorSubject : public FloorComparison::Subject
{
public:
    void draw(int frame) override { floor.drawFrame(frame); }
    RawFloor floor;
};

class DrawerSubject : public FloorComparison::Subject
{
public:
    explicit DrawerSubject(std::shared_ptr<GLDrawerBase> drawer_) : drawer(std::move(drawer_))
    {
        AppSettings settings;
        settings.aspectMode = 1;
        drawer->init(1280, 720, settings);
        GameShapedFrame::load(*drawer);
    }
    void draw(int frame) override { GameShapedFrame::drawFrame(*drawer, frame, scoreLayout, titleLayout); }

private:
    std::shared_ptr<GLDrawerBase> drawer;
    TextLayout scoreLayout;
    TextLayout titleLayout;
};

std::unique_ptr<FloorComparison::Subject> makeSubject(int kind)
{
    if (kind == 0)
    {
        auto floor = std::make_unique<FloorSubject>();
        if (!floor->floor.load())
            return nullptr;
        return floor;
    }
    if (kind == 1)
        return std::make_unique<DrawerSubject>(std::make_shared<GLImmediateDrawer>());
    return std::make_unique<DrawerSubject>(std::make_shared<GLESDrawer>());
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
    SDL_Window* window = SDL_CreateWindow("bench_drawing", 0, 0, 1280, 720, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
    {
        std::fprintf(stderr, "no OpenGL window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    glewInit();
    std::printf("OpenGL: %s | %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    std::printf("Load average at start: %s\n", FloorComparison::loadAverage().c_str());

    FloorComparison comparison("Frame", {{"Floor", 0}, {"GLImmediateDrawer", 0}, {"GLESDrawer", 0}}, makeSubject, window);
    // --frames=Frame/SUBJECT:N draws N frames of one subject after ten to warm up, and stops: for
    // a profiler's eyes. Under valgrind --tool=callgrind --instr-atstart=no only those N frames
    // are counted, the rasteriser's threads with them.
    bool profiled = false;
    for (int i = 1; i < argc && !profiled; ++i)
        profiled = comparison.profile(argv[i]);

    const bool same = profiled || comparison.check();
    if (same && !profiled)
    {
        comparison.registerRounds(rounds, 2.0);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        comparison.printRatios();
        std::printf("Load average at end: %s\n", FloorComparison::loadAverage().c_str());
        benchmark::Shutdown();
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return same ? 0 : 1;
}

// A frame shaped like the game's (background fill, two tiled layers, two lines of text, 18 discs,
// a few hundred particles) drawn on each renderer into a 1280 by 720 window with vsync off.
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
#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"
#include "drawing/TextureAtlas.h"

namespace
{

SDL_Window* window = nullptr;

constexpr int particleCount = 300;
constexpr int discCount = 18;

unsigned char* discAtlasPixels(int size)
{
    unsigned char* pixels = new unsigned char[static_cast<size_t>(size) * static_cast<size_t>(size) * 4]();
    auto disc = [&](int x0, int y0, int diameter) {
        const float r = static_cast<float>(diameter) * 0.5f;
        for (int y = 0; y < diameter; ++y)
            for (int x = 0; x < diameter; ++x)
            {
                const float dx = static_cast<float>(x) + 0.5f - r;
                const float dy = static_cast<float>(y) + 0.5f - r;
                const float a = std::fmin(std::fmax(r - 1.0f - std::sqrt(dx * dx + dy * dy), 0.0f), 1.0f);
                unsigned char* p = pixels + (static_cast<size_t>(y0 + y) * static_cast<size_t>(size) +
                                             static_cast<size_t>(x0 + x)) * 4;
                p[0] = p[1] = p[2] = p[3] = static_cast<unsigned char>(a * 255.0f);
            }
    };
    disc(0, 0, size / 2);
    disc(size / 2 + 1, 0, size / 16);
    return pixels;
}

unsigned char* tilePixels(int size, unsigned char a, unsigned char b)
{
    unsigned char* pixels = new unsigned char[static_cast<size_t>(size) * static_cast<size_t>(size) * 4];
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            unsigned char* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4;
            const unsigned char v = ((x / 16) + (y / 16)) % 2 ? a : b;
            p[0] = v;
            p[1] = v;
            p[2] = v;
            p[3] = 255;
        }
    return pixels;
}

AtlasEntry blobEntries[2] = {{L"BlobBig", L"Blobs", 0.0f, 0.0f, 0.5f, 0.5f},
                             {L"Blob", L"Blobs", 0.501953125f, 0.0f, 0.0625f, 0.0625f}};
TextureAtlas blobs(nullptr, 0, 2, blobEntries);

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
    drawer->loadTextureAtlas(discAtlasPixels(512), 512, 512, blobs);
    drawer->loadSingleImage(tilePixels(128, 40, 60), 128, 128, L"Tile1");
    drawer->loadSingleImage(tilePixels(64, 90, 120), 64, 64, L"Tile2");
    drawer->loadFont(L"LeagueGothic-Regular", 48.0f, L"BigFont");
    return drawer;
}

void drawFrame(Drawer& drawer, int frame, TextLayout& scoreLayout, TextLayout& titleLayout)
{
    const float t = static_cast<float>(frame) / 60.0f;
    drawer.beginFrame();
    drawer.fillRect(Point(0, 0), Point(1280, 720), Colour(0.05f, 0.05f, 0.1f), 1.0f);
    drawer.drawTiledImage(L"Tile1", Point(0, 0), Point(1280, 720), Point(t * 0.1f, 0.0f), Point(10.0f, 5.625f),
                          Colour(1, 1, 1), 0.3f);
    drawer.drawTiledImage(L"Tile2", Point(0, 0), Point(1280, 720), Point(0.0f, t * 0.2f), Point(20.0f, 11.25f),
                          Colour(0.6f, 0.8f, 1.0f), 0.2f);
    for (int i = 0; i < discCount; ++i)
    {
        const float a = static_cast<float>(i) * 0.35f + t;
        drawer.drawImage(L"BlobBig", Point(600.0f + 400.0f * std::cos(a), 330.0f + 250.0f * std::sin(a * 1.3f)),
                         Point(0.25f, 0.25f), Colour(0.5f + 0.5f * std::sin(a), 0.5f, 1.0f), 1.0f);
    }
    drawer.setBlendMode(Drawer::BlendAdditive);
    for (int i = 0; i < particleCount; ++i)
    {
        const float a = static_cast<float>(i) * 0.021f + t * 2.0f;
        const float r = 50.0f + static_cast<float>(i % 37) * 8.0f;
        drawer.drawImage(L"Blob", Point(640.0f + r * std::cos(a), 360.0f + r * std::sin(a)), Point(1, 1),
                         Colour(1.0f, 0.6f, 0.2f), 0.5f + 0.5f * std::sin(a * 3.0f));
    }
    drawer.setBlendMode(Drawer::BlendNormal);
    drawer.drawCachedText(L"Score 12  High score 40", L"BigFont", scoreLayout, Point(20, 60), 1240.0f, 0, 1.0f,
                          Colour(1, 1, 1), 1.0f);
    drawer.drawCachedText(L"Blimmer", L"BigFont", titleLayout, Point(0, 700), 1280.0f, 1, 1.0f, Colour(1, 1, 0),
                          1.0f);
    drawer.endFrame();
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
        drawFrame(*drawer, frame++, scoreLayout, titleLayout);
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

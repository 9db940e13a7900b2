// The game's own costs: one tick of GamePlayState in play with a peer (all sixteen entities
// visible, a few hundred particles, its datagrams encoded and sent), and the real title and play
// frames on each renderer at 1280 by 720 with vsync off, beside bench_drawing's game-shaped frame
// drawn in the same run. Prints the tick's share of the 16.7 ms tick budget and each real frame's
// rate against the game-shaped one. Then the real title and play frames against a raw OpenGL floor
// that replays what the game asked its drawer for (FrameRecorder, RecordedFloor), compared first
// at frame 30 and timed in interleaved rounds (FloorComparison.h), each renderer's ratios to the
// floor printed for both.
// Needs an X server: xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_game
#include <benchmark/benchmark.h>

#include "FakeApplication.h"
#include "LoopbackSink.h"

#include <GL/glew.h>
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <arpa/inet.h>
#include <vector>
#include <cstdio>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "AppSettings.h"
#include "Application.h"
#include "BlimmerData.h"
#include "FloorComparison.h"
#include "FrameRecorder.h"
#include "GamePlayState.h"
#include "GameShapedFrame.h"
#include "LoadingScreen.h"
#include "Random.h"
#include "RecordedFloor.h"
#include "ResourceLists.h"
#include "SDL2.0Backend/SDL2.0Thread.h"
#include "TitleScreen.h"
#include "drawing/GLESDrawer.h"
#include "drawing/GLImmediateDrawer.h"
#include "helper/Thread.h"
#include "network/OscMessage.h"

namespace
{

SDL_Window* window = nullptr;
constexpr int floorRounds = 4;

// The tests' application for the game's states, on SDL's clock.
class BenchApplication : public TestSupport::FakeApplication
{
public:
    uint32_t getTicks() override { return SDL_GetTicks(); }
};

// Where the game's datagrams go: bound, never read (the kernel drops what does not fit).
using Sink = LoopbackSink;

// A game in play whose peer shows all eight remote entities and its player.
std::unique_ptr<GamePlayState> startPlay(BenchApplication& app, const Sink& sink)
{
    app.settings.settings[L"Listen Port"] = L"0";
    app.settings.settings[L"Send Port"] = std::to_wstring(sink.port);
    setRandomSeed(1);
    auto state = std::make_unique<GamePlayState>(app, nullptr);
    for (int i = 0; i < 8; ++i)
    {
        OSC::Message message;
        message.setAddress("/entity" + std::to_string(i) + "/position/x");
        message.addFloat(0.1f * static_cast<float>(i + 1));
        state->handleMessage(message);
    }
    OSC::Message player;
    player.setAddress("/player/position/y");
    player.addFloat(0.3f);
    state->handleMessage(player);
    return state;
}

// Keeps a few hundred particles alive, as a busy peer's collisions would.
void topUpParticles(GamePlayState& state)
{
    while (state.getParticles().getParticles().size() < 300)
        state.getParticles().burst(Point(640.0f, 360.0f));
}

void BM_Tick(benchmark::State& benchState, bool withPeer)
{
    BenchApplication app;
    Sink sink;
    std::unique_ptr<GamePlayState> state;
    if (withPeer)
        state = startPlay(app, sink);
    else
    {
        app.settings.settings[L"Listen Port"] = L"0";
        app.settings.settings[L"Send Port"] = std::to_wstring(sink.port);
        state = std::make_unique<GamePlayState>(app, nullptr);
    }
    uint64_t sentBefore = state->getSentDatagrams();
    for (auto _ : benchState)
    {
        if (withPeer)
            topUpParticles(*state);
        state->update();
    }
    benchState.counters["datagrams_per_tick"] =
        static_cast<double>(state->getSentDatagrams() - sentBefore) / static_cast<double>(benchState.iterations());
    benchState.counters["particles"] = static_cast<double>(state->getParticles().getParticles().size());
}

// The same tick in play with a peer, discovery off, on, and on with an OSCQuery client that
// listens to every address (python3-websockets, reading what is streamed). The tick's own
// processor time: the server's work runs on its thread, on the other core.
enum class Discovery
{
    off,
    on,
    listened
};

void BM_TickDiscovery(benchmark::State& benchState, Discovery discovery)
{
    BenchApplication app;
    Sink sink;
    FILE* client = nullptr;
    if (discovery != Discovery::off)
    {
        app.globalData = app.settings.createGlobalData();
        auto* data = dynamic_cast<BlimmerData*>(app.globalData.get());
        if (!data || !data->discovery || !data->discovery->isServing())
        {
            benchState.SkipWithError("the OSCQuery server did not start");
            return;
        }
        if (discovery == Discovery::listened)
        {
            const std::string script =
                "import asyncio, json, sys, websockets\n"
                "async def main(port):\n"
                "    async with websockets.connect('ws://127.0.0.1:%d/' % port, max_queue=None) as ws:\n"
                "        tree = json.loads(sys.stdin.readline())\n"
                "        for path in tree:\n"
                "            await ws.send(json.dumps({'COMMAND': 'LISTEN', 'DATA': path}))\n"
                "        try:\n"
                "            async for frame in ws:\n"
                "                pass\n"
                "        except websockets.ConnectionClosed:\n"
                "            pass\n"
                "asyncio.run(main(int(sys.argv[1])))\n";
            const std::string path = "/tmp/bench_game_listen_" + std::to_string(getpid()) + ".py";
            if (FILE* file = std::fopen(path.c_str(), "w"))
            {
                std::fputs(script.c_str(), file);
                std::fclose(file);
            }
            OscQueryServer& server = data->discovery->getServer();
            client = popen(("/usr/bin/python3 " + path + " " + std::to_string(server.getHttpPort())).c_str(), "w");
            std::string paths = "[";
            for (const OscQueryMethod& method : server.getMethods())
                paths += (paths.size() > 1 ? ",\"" : "\"") + method.path + "\"";
            paths += "]\n";
            if (client)
            {
                std::fputs(paths.c_str(), client);
                std::fflush(client);
            }
            // The handshake: the server has taken the client's LISTEN commands.
            for (int i = 0; i < 20000 && server.getListeningClients() == 0; ++i)
                usleep(1000);
            std::remove(path.c_str());
            if (server.getListeningClients() == 0)
            {
                if (client)
                    pclose(client);
                benchState.SkipWithError("no OSCQuery client listened (python3-websockets missing?)");
                return;
            }
        }
    }
    std::unique_ptr<GamePlayState> state = startPlay(app, sink);
    for (auto _ : benchState)
    {
        topUpParticles(*state);
        state->update();
    }
    state.reset();
    app.globalData.reset();
    if (client)
        pclose(client);
}

std::shared_ptr<GLDrawerBase> startDrawer(bool shader, BenchApplication& app)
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
    app.settings.drawingAreaWidth = 1280;
    app.settings.drawingAreaHeight = 720;
    app.settings.aspectMode = 1;
    drawer->init(1280, 720, app.settings);
    app.area[0] = drawer->getSize()[0];
    app.area[1] = drawer->getSize()[1];
    return drawer;
}

// The game's resources, loaded the way the game loads them: by its loading screen.
void loadGame(BenchApplication& app, const std::shared_ptr<Drawer>& drawer)
{
    auto loading = std::make_shared<LoadingScreen>(app, nullptr);
    app.changes.clear();
    for (int frame = 0; frame < 1000 && app.changes.empty(); ++frame)
    {
        drawer->beginFrame();
        loading->draw(drawer, 0.0f);
        drawer->endFrame();
    }
}

// The title or a game in play, started from seed 1, and one frame of it: a tick, then its drawing.
class RunningGame
{
public:
    RunningGame(BenchApplication& app, const Sink& sink, bool play)
    {
        if (play)
        {
            auto started = startPlay(app, sink);
            game = started.get();
            state = std::shared_ptr<GameState>(std::move(started));
        }
        else
        {
            setRandomSeed(1);
            state = std::make_shared<TitleScreen>(app, nullptr);
        }
    }

    void frame(const std::shared_ptr<Drawer>& drawer)
    {
        if (game)
            topUpParticles(*game);
        state->update();
        drawer->beginFrame();
        state->draw(drawer, 0.0f);
        drawer->endFrame();
    }

private:
    std::shared_ptr<GameState> state;
    GamePlayState* game = nullptr;
};

void BM_GameFrame(benchmark::State& benchState, bool shader, bool play)
{
    BenchApplication app;
    Sink sink;
    std::shared_ptr<GLDrawerBase> drawer = startDrawer(shader, app);
    loadGame(app, drawer);
    RunningGame running(app, sink, play);
    for (auto _ : benchState)
    {
        running.frame(drawer);
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    benchState.counters["fps"] = benchmark::Counter(static_cast<double>(benchState.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_GameShapedFrame(benchmark::State& benchState, bool shader)
{
    BenchApplication app;
    std::shared_ptr<GLDrawerBase> drawer = startDrawer(shader, app);
    GameShapedFrame::load(*drawer);
    TextLayout scoreLayout;
    TextLayout titleLayout;
    int frame = 0;
    for (auto _ : benchState)
    {
        GameShapedFrame::drawFrame(*drawer, frame++, scoreLayout, titleLayout);
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    benchState.counters["fps"] = benchmark::Counter(static_cast<double>(benchState.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// The game's title or play frame as each subject of a floor comparison draws it: a floor records
// what the game asks for and replays it, or a renderer draws it. Each starts from the same seed, so
// that frame N shows the same game on all. The two renderers differ where the game's colours exceed
// 1 (the title's tints reach 1.5): the immediate renderer's fixed-function pipeline clamps them,
// the shader renderer's programs do not. So each has a floor of its own, which differ only there.
enum GameSubjectKind
{
    FloorKind = 0,
    ClampedFloorKind = 1,
    ImmediateKind = 2,
    ShaderKind = 3
};

class GameSubject : public FloorComparison::Subject
{
public:
    GameSubject(int kind, bool play)
    {
        if (kind == FloorKind || kind == ClampedFloorKind)
        {
            recorder = std::make_shared<FrameRecorder>(kind == ClampedFloorKind);
            app.settings.drawingAreaWidth = 1280;
            app.settings.drawingAreaHeight = 720;
            recorder->init(1280, 720, app.settings);
            drawer = recorder;
        }
        else
            drawer = startDrawer(kind == ShaderKind, app);
        loadGame(app, drawer);
        running = std::make_unique<RunningGame>(app, sink, play);
        if (recorder)
        {
            floor = std::make_unique<RecordedFloor>();
            loaded = recorder->getUnsupported().empty() && floor->load(*recorder);
        }
    }

    void draw(int) override
    {
        running->frame(drawer);
        if (!floor)
            return;
        if (!recorder->getUnsupported().empty() && !told)
        {
            std::printf("The floor cannot replay %s.\n", recorder->getUnsupported().c_str());
            told = true;
        }
        floor->drawFrame(*recorder);
    }

    bool loaded = true;

private:
    BenchApplication app;
    Sink sink;
    std::shared_ptr<Drawer> drawer;
    std::shared_ptr<FrameRecorder> recorder;
    std::unique_ptr<RecordedFloor> floor;
    std::unique_ptr<RunningGame> running;
    bool told = false;
};

std::unique_ptr<FloorComparison::Subject> makeGameSubject(int kind, bool play)
{
    auto subject = std::make_unique<GameSubject>(kind, play);
    if (!subject->loaded)
        return nullptr;
    return subject;
}

std::map<std::string, double> framesPerSecond;
std::map<std::string, double> microseconds;
// The discovery ticks run in interleaved rounds; each round's time per name.
std::map<std::string, std::vector<double>> discoveryMicroseconds;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
            {
                const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find("/min_time"));
                auto fps = run.counters.find("fps");
                if (fps != run.counters.end())
                    framesPerSecond[name] = fps->second.value;
                microseconds[name] = run.GetAdjustedCPUTime() * 1e6 /
                                     (run.time_unit == benchmark::kNanosecond ? 1e9 : run.time_unit == benchmark::kMicrosecond ? 1e6 : 1e3);
                if (name.rfind("Tick/Discovery", 0) == 0)
                    discoveryMicroseconds[name].push_back(microseconds[name]);
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}

int main(int argc, char** argv)
{
    static SDL2_0Thread::SDL2_0Creator threadCreator;
    Thread::addCreator(&threadCreator);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    IMG_Init(IMG_INIT_PNG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("bench_game", 0, 0, 1280, 720, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
    {
        std::fprintf(stderr, "no OpenGL window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    glewInit();
    std::printf("OpenGL: %s | %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));

    benchmark::RegisterBenchmark("Tick/WithPeer", BM_Tick, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Tick/Alone", BM_Tick, false)->Unit(benchmark::kMicrosecond);
    for (int round = 0; round < 3; ++round)
        for (const auto& [name, discovery] : {std::pair{"Tick/DiscoveryOff", Discovery::off},
                                              std::pair{"Tick/DiscoveryOn", Discovery::on},
                                              std::pair{"Tick/DiscoveryOnListened", Discovery::listened}})
            benchmark::RegisterBenchmark(name, BM_TickDiscovery, discovery)
                ->MinTime(1.0)
                ->Unit(benchmark::kMicrosecond);
    for (bool shader : {false, true})
    {
        const std::string renderer = shader ? "GLESDrawer" : "GLImmediateDrawer";
        benchmark::RegisterBenchmark(("GameShapedFrame/" + renderer).c_str(), BM_GameShapedFrame, shader)
            ->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TitleFrame/" + renderer).c_str(), BM_GameFrame, shader, false)
            ->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PlayFrame/" + renderer).c_str(), BM_GameFrame, shader, true)
            ->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
    }
    std::printf("Load average at start: %s\n", FloorComparison::loadAverage().c_str());
    const std::vector<FloorComparison::Entry> subjects = {
        {"Floor", FloorKind}, {"ClampedFloor", ClampedFloorKind}, {"GLImmediateDrawer", ClampedFloorKind},
        {"GLESDrawer", FloorKind}};
    FloorComparison title("Title", subjects, [](int kind) { return makeGameSubject(kind, false); }, window);
    FloorComparison play("Play", subjects, [](int kind) { return makeGameSubject(kind, true); }, window);
    // --frames=Title/SUBJECT:N or --frames=Play/SUBJECT:N draws N frames of one subject after ten
    // to warm up, and stops: for a profiler's eyes (valgrind --tool=callgrind --instr-atstart=no).
    for (int i = 1; i < argc; ++i)
        if (title.profile(argv[i]) || play.profile(argv[i]))
            return 0;
    const bool titleSame = title.check();
    const bool playSame = play.check();
    if (titleSame)
        title.registerRounds(floorRounds, 2.0);
    if (playSame)
        play.registerRounds(floorRounds, 2.0);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char* tick : {"Tick/WithPeer", "Tick/Alone"})
        if (microseconds.count(tick))
            std::printf("%s: %.1f us of CPU per tick, %.2f %% of the 16.7 ms tick budget\n", tick, microseconds[tick],
                        microseconds[tick] / 16666.7 * 100.0);
    if (discoveryMicroseconds.count("Tick/DiscoveryOff"))
    {
        const double off = median(discoveryMicroseconds["Tick/DiscoveryOff"]);
        for (const char* tick : {"Tick/DiscoveryOn", "Tick/DiscoveryOnListened"})
            if (discoveryMicroseconds.count(tick))
                std::printf("%s / Tick/DiscoveryOff, processor time per tick (median of %zu rounds): %.3f "
                            "(%.1f us / %.1f us)\n",
                            tick, discoveryMicroseconds[tick].size(), median(discoveryMicroseconds[tick]) / off,
                            median(discoveryMicroseconds[tick]), off);
    }
    for (const char* renderer : {"GLImmediateDrawer", "GLESDrawer"})
    {
        const std::string shaped = std::string("GameShapedFrame/") + renderer;
        for (const char* frame : {"TitleFrame/", "PlayFrame/"})
        {
            const std::string name = frame + std::string(renderer);
            if (framesPerSecond.count(name) && framesPerSecond.count(shaped))
                std::printf("%s / %s frames per second: %.2f (%.1f / %.1f)\n", name.c_str(), shaped.c_str(),
                            framesPerSecond[name] / framesPerSecond[shaped], framesPerSecond[name],
                            framesPerSecond[shaped]);
        }
    }
    if (titleSame)
        title.printRatios();
    if (playSame)
        play.printRatios();
    std::printf("Load average at end: %s\n", FloorComparison::loadAverage().c_str());
    benchmark::Shutdown();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    IMG_Quit();
    SDL_Quit();
    return titleSame && playSame ? 0 : 1;
}

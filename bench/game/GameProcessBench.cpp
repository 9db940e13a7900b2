// The whole game process under the X server: processor time at the title and in play over 10
// seconds with frame pacing (vertical sync is refused under Xvfb) against the same build with
// pacing switched off; the listen thread's own time with no traffic; and the datagrams lost between
// two copies playing each other with swapped ports for 60 seconds.
// Needs an X server and xdotool: xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_game_process
#include <benchmark/benchmark.h>

#include "LoopbackSink.h"

#include "GameProcess.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace GameFixture;

namespace
{
constexpr int measureSeconds = 10;

// Seconds of processor time of a process (all its threads).
double processSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Seconds on the processor of the process's thread with this name (as the kernel cuts it).
double threadSeconds(pid_t pid, const std::string& name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = -1.0;
    if (DIR* dir = opendir(tasks.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string task = tasks + "/" + entry->d_name;
            std::ifstream comm(task + "/comm");
            std::string threadName;
            std::getline(comm, threadName);
            if (threadName != name)
                continue;
            std::ifstream schedstat(task + "/schedstat");
            unsigned long long nanoseconds = 0;
            schedstat >> nanoseconds;
            seconds = static_cast<double>(nanoseconds) * 1e-9;
        }
        closedir(dir);
    }
    return seconds;
}

// The kernel's count of datagrams dropped at a full receive queue, for the UDP socket on port.
long socketDrops(uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    char local[64];
    std::snprintf(local, sizeof(local), ":%04X ", port);
    while (std::getline(in, line))
        if (line.find(local) != std::string::npos && line.find(local) < 40)
        {
            std::istringstream fields(line);
            std::string field;
            std::vector<std::string> all;
            while (fields >> field)
                all.push_back(field);
            return all.empty() ? -1 : std::stol(all.back());
        }
    return -1;
}

// A bound socket that takes what a game sends and throws it away, on a thread of its own.
class Sink : public LoopbackSink
{
public:
    // Waits for the next datagram; true when one came. Counts the "/player" bundles: one a tick.
    bool receive(int timeoutMilliseconds)
    {
        pollfd descriptor{handle, POLLIN, 0};
        if (poll(&descriptor, 1, timeoutMilliseconds) <= 0)
            return false;
        char buffer[2048];
        const ssize_t got = recv(handle, buffer, sizeof(buffer) - 1, 0);
        if (got > 20 && std::strncmp(buffer + 20, "/player/", 8) == 0)
            ++ticks;
        return got > 0;
    }
    long ticks = 0;
    void drain()
    {
        while (receive(0))
        {
        }
    }
};

std::vector<std::string> environmentFor(bool pacing)
{
    return pacing ? std::vector<std::string>{} : std::vector<std::string>{"OSTREL_FRAME_PACING=0"};
}

std::map<std::string, double> cpuPercent;

// Processor time of the whole game at the title or in play, full screen on the X server.
// small: a 640 by 360 window instead of the full 1280 by 1024 screen, so that the software
// rasteriser's frame fits well inside 1/60 s.
void BM_Process(benchmark::State& state, bool play, bool pacing, bool small)
{
    for (auto _ : state)
    {
        Sink sink;
        std::vector<std::string> arguments{"--debug", "-lp", std::to_string(freePort()), "-sp", std::to_string(sink.port)};
        if (small)
            arguments.insert(arguments.end(), {"-win", "-w", "640", "-h", "360"});
        GameProcess game(arguments, environmentFor(pacing));
        if (!game.waitForLog("SDL2_0Application: New state created: TitleScreen"))
        {
            state.SkipWithError("the game did not reach its title");
            return;
        }
        if (play)
            for (int attempt = 0; attempt < 20 && !game.waitForLog("New state created: GamePlayState", 1, 300); ++attempt)
                game.click();
        // Settle, then measure.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double listenBefore = play ? threadSeconds(game.getPid(), "Blimmer OSC Lis") : 0.0;
        sink.drain();
        const long ticksBefore = sink.ticks;
        const double before = processSeconds(game.getPid());
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(measureSeconds);
        while (std::chrono::steady_clock::now() < end)
            sink.receive(100);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double used = processSeconds(game.getPid()) - before;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_a_core"] = used / wall * 100.0;
        if (play)
            state.counters["ticks_per_second"] = static_cast<double>(sink.ticks - ticksBefore) / wall;
        if (play)
            state.counters["listen_thread_percent"] =
                (threadSeconds(game.getPid(), "Blimmer OSC Lis") - listenBefore) / wall * 100.0;
        const std::string log = game.log();
        state.SetLabel(log.find("Pacing frames at 60 Hz") != std::string::npos ? "paced at 60 Hz"
                       : log.find("Pacing frames at") != std::string::npos ? "paced"
                                                                          : "not paced");
        cpuPercent[std::string(play ? "play" : "title") + (small ? " 640x360" : " 1280x1024") +
                   (pacing ? "/paced" : "/unpaced")] =
            used / wall * 100.0;
        game.terminate();
        game.waitExit();
    }
}

// Reads "Sent S datagrams; received R, of which D were dropped" from a game's log.
struct Counts
{
    long sent = -1, received = -1, dropped = -1;
};
Counts countsFrom(const std::string& log)
{
    Counts counts;
    const size_t at = log.rfind("GamePlayState: Sent ");
    if (at != std::string::npos)
        std::sscanf(log.c_str() + at, "GamePlayState: Sent %ld datagrams; received %ld, of which %ld", &counts.sent,
                    &counts.received, &counts.dropped);
    return counts;
}

void BM_TwoCopies(benchmark::State& state, int seconds)
{
    for (auto _ : state)
    {
        const uint16_t a = freePort();
        uint16_t b = freePort();
        while (b == a)
            b = freePort();
        GameProcess first({"-win", "-w", "640", "-h", "360", "--debug", "-lp", std::to_string(a), "-sp",
                           std::to_string(b)});
        GameProcess second({"-win", "-w", "640", "-h", "360", "--debug", "-lp", std::to_string(b), "-sp",
                            std::to_string(a)});
        for (GameProcess* game : {&first, &second})
        {
            if (!game->waitForLog("SDL2_0Application: New state created: TitleScreen"))
            {
                state.SkipWithError("a copy did not reach its title");
                return;
            }
        }
        // Both windows open in the middle of the screen: side by side, each can be clicked.
        run("xdotool windowmove " + first.window() + " 0 0");
        run("xdotool windowmove " + second.window() + " 640 400");
        // The second goes into play first, so that from its first datagram on, everything the first
        // sends meets a listening socket; the first stops first, so all of that has arrived by the
        // time the second stops. Their counts then compare exactly.
        for (GameProcess* game : {&second, &first})
            for (int attempt = 0; attempt < 20 && !game->waitForLog("New state created: GamePlayState", 1, 300); ++attempt)
                game->click();

        const long dropsBeforeA = socketDrops(a);
        const long dropsBeforeB = socketDrops(b);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["kernel_drops_at_first"] = static_cast<double>(socketDrops(a) - dropsBeforeA);
        state.counters["kernel_drops_at_second"] = static_cast<double>(socketDrops(b) - dropsBeforeB);

        // The first stops first, so everything it sent has reached the second, which stops after.
        first.terminate();
        first.waitExit();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        second.terminate();
        second.waitExit();
        const Counts sentByFirst = countsFrom(first.log());
        const Counts atSecond = countsFrom(second.log());
        state.counters["first_sent"] = static_cast<double>(sentByFirst.sent);
        state.counters["second_received"] = static_cast<double>(atSecond.received);
        state.counters["lost_first_to_second"] = static_cast<double>(sentByFirst.sent - atSecond.received);
        state.counters["dropped_in_hand_over"] =
            static_cast<double>(atSecond.dropped + std::max(0L, sentByFirst.dropped));
    }
}
}

int main(int argc, char** argv)
{
    for (bool small : {true, false})
        for (bool play : {false, true})
            for (bool pacing : {true, false})
                benchmark::RegisterBenchmark((std::string(play ? "Process/Play" : "Process/Title") +
                                              (small ? "/640x360" : "/1280x1024") + (pacing ? "/Paced" : "/Unpaced"))
                                                 .c_str(),
                                             BM_Process, play, pacing, small)
                    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("TwoCopies/60s", BM_TwoCopies, 60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const char* scene : {"title 640x360", "play 640x360", "title 1280x1024", "play 1280x1024"})
    {
        const std::string paced = std::string(scene) + "/paced";
        const std::string unpaced = std::string(scene) + "/unpaced";
        if (cpuPercent.count(paced) && cpuPercent.count(unpaced))
            std::printf("%s: processor time paced / unpaced: %.2f (%.1f %% / %.1f %% of a core)\n", scene,
                        cpuPercent[paced] / cpuPercent[unpaced], cpuPercent[paced], cpuPercent[unpaced]);
    }
    benchmark::Shutdown();
    return 0;
}

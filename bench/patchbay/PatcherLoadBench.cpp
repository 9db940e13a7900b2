// The Patcher shown with a large patch carrying traffic: 1,000 listen boxes wired to one send box,
// with 1,000 datagrams a second spread over 100 of them (ten a second each), as a rack of games
// and controllers would send. Measures the processor time of the message thread (which reads the
// engine's counters, shows rates, flashes lamps and lights wires) and of the whole process over
// ten seconds, from /proc, and prints them against the goal. Needs an X server:
//
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_patcher
#include "app/MainContentComponent.h"
#include "app/VARDENLauncherApplication.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherPanel.h"
#include "LauncherSession.h"
#include "PatchBayView.h"
#include "UdpPeer.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int listenBoxes = 1000;
    constexpr int busyBoxes = 100;
    constexpr int datagramsPerSecond = 1000;
    constexpr double messageThreadGoalPercent = 10.0;

    /** Processor time in clock ticks (user and system) from a /proc stat file. */
    double ticksOf (const std::string& statFile)
    {
        std::ifstream in (statFile);
        std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // The fields after the command name, which is in parentheses and may hold blanks.
        std::istringstream fields (text.substr (text.rfind (')') + 2));
        std::string field;
        double user = 0, system = 0;
        for (int i = 3; fields >> field; ++i)
        {
            if (i == 14)
                user = std::stod (field);
            if (i == 15)
            {
                system = std::stod (field);
                break;
            }
        }
        return user + system;
    }

    struct Figures
    {
        double messageThreadPercent = 0.0;
        double processPercent = 0.0;
        std::uint64_t forwarded = 0;
    };

    Figures runPatcherUnderLoad (double seconds)
    {
        Figures figures;
        auto window = std::make_unique<VARDENLauncherApplication::MainWindow>();
        auto* content = dynamic_cast<MainContentComponent*> (window->getContentComponent());
        auto& patcher = showPatcherPanel (*content)->getPatcher();

        const UdpPeer sink;
        PatchFile::Patch patch;
        patch.sendPorts.push_back ({ "Sink", "127.0.0.1", juce::String (sink.port()) });
        for (int i = 0; i < listenBoxes; ++i)
        {
            patch.listenPorts.push_back ({ "Game " + juce::String (i), "0" });
            patch.wires.push_back ({ i, 0 });
        }
        juce::String error;
        if (! patcher.addPatch (patch, error))
        {
            std::fprintf (stderr, "bench_patcher: %s\n", error.toRawUTF8());
            return figures;
        }
        std::vector<std::uint16_t> ports;
        auto& bay = content->getPatchBay();
        for (int i = 0; i < busyBoxes; ++i)
            ports.push_back (bay.getListenPort (bay.getListenPortIds()[static_cast<size_t> (i * (listenBoxes / busyBoxes))])->boundPort);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        std::atomic<bool> running { true };
        std::atomic<std::uint64_t> arrived { 0 };
        std::thread sender ([&]
        {
            const UdpPeer peer;
            const std::string payload (176, '\0');
            auto next = std::chrono::steady_clock::now();
            for (std::size_t i = 0; running.load(); ++i)
            {
                peer.sendTo (ports[i % ports.size()], payload);
                next += std::chrono::microseconds (1000000 / datagramsPerSecond);
                std::this_thread::sleep_until (next);
            }
        });
        std::thread reader ([&]
        {
            while (running.load())
                if (sink.receive (100).has_value())
                    arrived.fetch_add (1);
        });

        // Settle, then measure the message thread (this one) and the process.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const auto messageThread = "/proc/self/task/" + std::to_string (syscall (SYS_gettid)) + "/stat";
        const double threadBefore = ticksOf (messageThread);
        const double processBefore = ticksOf ("/proc/self/stat");
        const auto arrivedBefore = arrived.load();
        const auto start = std::chrono::steady_clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (seconds * 1000.0));
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double ticksPerSecond = static_cast<double> (sysconf (_SC_CLK_TCK));
        figures.messageThreadPercent = 100.0 * (ticksOf (messageThread) - threadBefore) / ticksPerSecond / elapsed;
        figures.processPercent = 100.0 * (ticksOf ("/proc/self/stat") - processBefore) / ticksPerSecond / elapsed;
        figures.forwarded = arrived.load() - arrivedBefore;

        running = false;
        sender.join();
        reader.join();
        window.reset();
        return figures;
    }

    Figures measured;

    void PatcherUnderLoad (benchmark::State& state)
    {
        for (auto _ : state)
            measured = runPatcherUnderLoad (10.0);
        state.counters["message_thread_cpu_percent"] = measured.messageThreadPercent;
        state.counters["process_cpu_percent"] = measured.processPercent;
        state.counters["forwarded_per_second"] = static_cast<double> (measured.forwarded) / 10.0;
    }
    BENCHMARK (PatcherUnderLoad)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    {
        const LauncherSession session ("bench-patcher");
        if (! session.isReady())
            return 2;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();

    std::printf ("\nGoals, this run (%d listen boxes shown, %d datagrams/s over %d of them)\n", listenBoxes,
                 datagramsPerSecond, busyBoxes);
    std::printf ("  Patcher message thread cpu percent  %.2f  (goal: under %.0f)\n", measured.messageThreadPercent,
                 messageThreadGoalPercent);
    std::printf ("  whole launcher cpu percent          %.2f\n", measured.processPercent);
    return 0;
}

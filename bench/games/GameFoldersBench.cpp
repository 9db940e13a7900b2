// The launcher started beside 2,000 game folders, each holding the game's own metadata.txt and
// 1280 x 720 screenshot.png and a bundle folder, against the same launcher beside one such folder,
// in the same run: how long until its window is on the screen (mapped and viewable, as the X
// server reports it), and how much memory it holds, at its peak and once the list is read. The
// launcher is a copy of the built one in each staged folder, so that it finds the games beside
// itself as an installed one does; it runs with a home folder of its own. Three rounds, the order
// turned each round; the medians go into the "Goals, this run" lines. Needs an X server:
//
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_game_folders
//
// BENCH_LAUNCHER=path runs another build of the launcher instead (to compare with an older one).
#include "games/GameDiscovery.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;

    constexpr int manyGames = 2000;
    constexpr int rounds = 3;
    constexpr int clickedGames = 40;
    constexpr double windowDelayGoalSeconds = 1.0;
    constexpr double residentGoalMB = 100.0;

    struct Figures
    {
        double windowSeconds = -1.0;
        double peakResidentMB = 0.0;
        double settledResidentMB = 0.0;
        double settledSeconds = 0.0;  // from the start until the resident size stopped growing
        double clickedPeakResidentMB = 0.0;  // after clicking through games, each shown with its screenshot
    };

    /** A folder with a copy of the launcher and `games` game folders beside it. */
    struct StagedFolder
    {
        StagedFolder (const fs::path& root, const fs::path& launcher, int games)
            : folder (root / ("games-" + std::to_string (games)))
        {
            fs::create_directories (folder);
            fs::copy_file (launcher, folder / "VARDENLauncher");
            for (int i = 0; i < games; ++i)
            {
                char name[32];
                std::snprintf (name, sizeof (name), "Blimmer%04d", i);
                const auto game = folder / name;
                fs::create_directories (game / (std::string (name) + ".app"));
                fs::copy_file (fs::path (GAME_FOLDER) / "metadata.txt", game / "metadata.txt");
                fs::copy_file (fs::path (GAME_FOLDER) / "screenshot.png", game / "screenshot.png");
            }
        }
        fs::path folder;
    };

    /** The kB figure of a field of /proc/pid/status, or -1. */
    long statusKB (pid_t pid, const std::string& field)
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
        std::string line;
        while (std::getline (in, line))
            if (line.rfind (field + ":", 0) == 0)
                return std::stol (line.substr (field.size() + 1));
        return -1;
    }

    /** Windows come and go while they are looked at (the launcher's first ones among them): an
        error about one that has gone is no error here. */
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

    /** The process's main window (600 x 400 at first) when it is mapped and viewable, or 0. The
        framework makes and drops a small window of its own as it starts. */
    Window windowShown (Display* display, Atom pidAtom, pid_t pid)
    {
        Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, root, &root, &parent, &children, &count) == 0)
            return false;
        Window shown = 0;
        for (unsigned int i = 0; i < count && shown == 0; ++i)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty (display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                    &after, &data) == Success && data != nullptr)
            {
                if (items == 1 && format == 32 && static_cast<pid_t> (*reinterpret_cast<unsigned long*> (data)) == pid)
                {
                    XWindowAttributes attributes {};
                    if (XGetWindowAttributes (display, children[i], &attributes) != 0
                        && attributes.map_state == IsViewable && attributes.width >= 300 && attributes.height >= 200)
                        shown = children[i];
                }
                XFree (data);
            }
        }
        if (children != nullptr)
            XFree (children);
        return shown;
    }

    // Held for the whole run: an X server resets when its last client leaves, and refuses
    // connections meanwhile.
    Display* display = nullptr;

    Figures startLauncher (const fs::path& folder, const fs::path& home)
    {
        Figures figures;
        const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);

        fs::create_directories (home);
        std::vector<std::string> variables;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string (*e).rfind ("HOME=", 0) != 0 && std::string (*e).rfind ("XDG_CONFIG_HOME=", 0) != 0)
                variables.emplace_back (*e);
        variables.push_back ("HOME=" + home.string());
        variables.push_back ("XDG_CONFIG_HOME=" + (home / ".config").string());
        std::vector<char*> env;
        for (auto& v : variables)
            env.push_back (v.data());
        env.push_back (nullptr);
        const std::string program = (folder / "VARDENLauncher").string();
        char* argv[] = { const_cast<char*> (program.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto log = (home / "launcher.log").string();
        posix_spawn_file_actions_addopen (&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const auto start = Clock::now();
        const bool spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, env.data()) == 0;
        posix_spawn_file_actions_destroy (&actions);
        if (! spawned)
            return figures;

        const auto seconds = [&start] { return std::chrono::duration<double> (Clock::now() - start).count(); };
        // The window, within 60 s.
        Window window = 0;
        while (seconds() < 60.0 && waitpid (pid, nullptr, WNOHANG) == 0)
        {
            if ((window = windowShown (display, pidAtom, pid)) != 0)
            {
                figures.windowSeconds = seconds();
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // Then until the resident size has not grown for 2 s (the list read), within 30 s more.
        long last = statusKB (pid, "VmRSS");
        auto grew = Clock::now();
        while (figures.windowSeconds >= 0.0 && seconds() < figures.windowSeconds + 30.0
               && Clock::now() - grew < std::chrono::seconds (2))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            const long now = statusKB (pid, "VmRSS");
            if (now > last + 256)
            {
                last = now;
                grew = Clock::now();
            }
        }
        if (figures.windowSeconds < 0.0)
        {
            std::ifstream in (log);
            const std::string said ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            std::fprintf (stderr, "bench_game_folders: no window from %s: %s\n", program.c_str(), said.c_str());
        }
        figures.settledSeconds = std::chrono::duration<double> (grew - start).count();
        figures.settledResidentMB = statusKB (pid, "VmRSS") / 1024.0;
        figures.peakResidentMB = statusKB (pid, "VmHWM") / 1024.0;

        // Forty clicks on rows of the list, nine rows apart, with the wheel turned down after
        // each nine, as a user looking through the games would: each click shows a screenshot.
        // The window as it is now: the first one found may have been the framework's own.
        if (window != 0)
            window = windowShown (display, pidAtom, pid);
        if (window != 0)
        {
            std::string clicks = "xdotool";
            for (int i = 0; i < clickedGames; ++i)
            {
                clicks += " mousemove --window " + std::to_string (window) + " 120 " + std::to_string (95 + 22 * (i % 9))
                          + " click 1 sleep 0.05";
                if (i % 9 == 8)
                    clicks += " click --repeat 3 5 sleep 0.1";
            }
            if (std::system ((clicks + " >/dev/null").c_str()) != 0)
                std::fprintf (stderr, "bench_game_folders: xdotool failed on window 0x%lx; no clicks\n", window);
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            figures.clickedPeakResidentMB = statusKB (pid, "VmHWM") / 1024.0;
        }

        kill (pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (waitpid (pid, nullptr, WNOHANG) == 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        return figures;
    }

    fs::path root;
    std::map<int, fs::path> staged;
    std::map<int, std::vector<Figures>> measured;

    void LauncherStart (benchmark::State& state, int games, int round)
    {
        Figures figures;
        for (auto _ : state)
            figures = startLauncher (staged[games], root / ("home-" + std::to_string (games) + "-" + std::to_string (round)));
        measured[games].push_back (figures);
        state.counters["window_s"] = figures.windowSeconds;
        state.counters["peak_resident_MB"] = figures.peakResidentMB;
        state.counters["settled_resident_MB"] = figures.settledResidentMB;
        state.counters["settled_s"] = figures.settledSeconds;
        state.counters["clicked_peak_resident_MB"] = figures.clickedPeakResidentMB;
    }

    // Reading the folders as the launcher's game finder does, here in this process, where the
    // games read can be counted: the launcher's list is whole about this long after its start.
    double findSeconds = 0.0;
    std::size_t found = 0;

    void FindGames (benchmark::State& state)
    {
        for (auto _ : state)
        {
            const auto start = Clock::now();
            GameDiscovery::Warnings warnings;
            found = GameDiscovery::findGames (juce::File (staged[manyGames].string()), warnings).size();
            findSeconds = std::chrono::duration<double> (Clock::now() - start).count();
        }
        state.counters["games"] = static_cast<double> (found);
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    double medianOf (int games, double Figures::*field)
    {
        std::vector<double> values;
        for (const auto& f : measured[games])
            values.push_back (f.*field);
        return median (values);
    }
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "bench_game_folders: no X server: run it under xvfb-run\n");
        return 2;
    }
    XSetErrorHandler (ignoreXErrors);
    const char* other = std::getenv ("BENCH_LAUNCHER");
    const fs::path launcher = other != nullptr && *other != '\0' ? fs::path (other) : fs::path (VARDEN_LAUNCHER_PATH);
    char pattern[] = "/tmp/bench-game-folders-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        return 2;
    root = pattern;
    for (const int games : { 1, manyGames })
        staged[games] = StagedFolder (root, launcher, games).folder;

    for (int round = 0; round < rounds; ++round)
    {
        const int order[2] = { round % 2 == 0 ? 1 : manyGames, round % 2 == 0 ? manyGames : 1 };
        for (const int games : order)
            benchmark::RegisterBenchmark (("LauncherStart/games:" + std::to_string (games) + "/round:" + std::to_string (round + 1)).c_str(),
                                          LauncherStart, games, round)
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::RegisterBenchmark ("FindGames/games:2000", FindGames)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all (root);
    XCloseDisplay (display);

    const double windowOne = medianOf (1, &Figures::windowSeconds);
    const double windowMany = medianOf (manyGames, &Figures::windowSeconds);
    const double peakOne = medianOf (1, &Figures::peakResidentMB);
    const double peakMany = medianOf (manyGames, &Figures::peakResidentMB);
    const double settledOne = medianOf (1, &Figures::settledResidentMB);
    const double settledMany = medianOf (manyGames, &Figures::settledResidentMB);
    std::printf ("\nMedians of %d rounds (launcher: %s)\n", rounds, launcher.c_str());
    std::printf ("  %-44s%10s%12s%10s\n", "", "1 game", "2000 games", "ratio");
    std::printf ("  %-44s%10.3f%12.3f%10.2f\n", "window on screen, s", windowOne, windowMany, windowMany / windowOne);
    std::printf ("  %-44s%10.1f%12.1f%10.2f\n", "peak resident, MB", peakOne, peakMany, peakMany / peakOne);
    std::printf ("  %-44s%10.1f%12.1f%10.2f\n", "resident once the list is read, MB", settledOne, settledMany,
                 settledMany / settledOne);
    const double clickedOne = medianOf (1, &Figures::clickedPeakResidentMB);
    const double clickedMany = medianOf (manyGames, &Figures::clickedPeakResidentMB);
    std::printf ("  %-44s%10.1f%12.1f%10.2f\n", "peak resident after 40 clicks on games, MB", clickedOne, clickedMany,
                 clickedMany / clickedOne);
    std::printf ("  %-44s%22.3f  (%zu games)\n", "all folders read (in this process), s", findSeconds, found);
    std::printf ("\nGoals, this run (%d game folders, each with a 1280 x 720 screenshot, against 1)\n", manyGames);
    std::printf ("  %-44s%.3f  (goal: at most %.1f)\n", "window delay by the folders, s", windowMany - windowOne,
                 windowDelayGoalSeconds);
    std::printf ("  %-44s%.1f  (goal: under %.0f)\n", "launcher peak resident, MB", std::max (peakMany, clickedMany),
                 residentGoalMB);
    return 0;
}

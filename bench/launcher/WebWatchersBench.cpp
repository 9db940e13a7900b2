// What pages watching the patch bay cost its forwarding: the headless launcher as a process
// (`--headless --patch FILE --web 0`, a listen port wired to a send port, 176-byte datagrams on
// loopback), with no page against three pages watching (python3-websockets clients that take
// every state, change and rate message) and one of them showing the listen box's monitor.
// Figures: throughput with at most 64 datagrams in flight, median send-to-arrival latency with
// one in flight, and the launcher's resident memory after the traffic. Rounds alternate the two
// so that both meet the same load. Then the bay with the web server listening and no page: its
// processor time over 10 s; and how long one page's edit takes to reach another page. The
// "Goals, this run" lines close the output.
#include "ChildProcess.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr size_t datagramSize = 176;
    constexpr int rounds = 5;

    // The folder is made on the first call and shared by all later ones, so the bays of one run
    // use the same home. If it can't be made, /tmp itself is used.
    std::string scratch()
    {
        static const std::string folder = []
        {
            char pattern[] = "/tmp/bench-web-XXXXXX";
            return std::string (mkdtemp (pattern) != nullptr ? pattern : "/tmp");
        }();
        return folder;
    }

    // Binds to a loopback port of the kernel's choice and hands it back through the parameter. The
    // large receive buffer that is asked for leaves room for bursts, and SOCK_CLOEXEC keeps the
    // socket out of the programs started later.
    int udpSocket (std::uint16_t& port)
    {
        const int fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int buffer = 4 << 20;
        setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof (buffer));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t size = sizeof (address);
        getsockname (fd, reinterpret_cast<sockaddr*> (&address), &size);
        port = ntohs (address.sin_port);
        return fd;
    }

    double residentMegabytes (pid_t pid)
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        // The kernel gives this figure in kB after some blanks, which atof skips: 20480 becomes 20
        // MB. The result is 0 when the line isn't found, such as after the process has gone.
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::atof (line.c_str() + 6) / 1024.0;
        return 0.0;
    }

    /** One headless bay with --web, and the pages watching it. */
    struct Bay
    {
        // The steps depend on each other: the patch needs the destination's port, the launcher
        // needs the patch, and the pages need the web port and token that come from the launcher.
        // A failure doesn't throw; it leaves a port unset, so callers must ask isReady before they
        // send anything.
        explicit Bay (int pages)
        {
            // Counts the bays over the whole run, so that each has a patch file of its own in the
            // shared folder.
            static int made = 0;
            const auto stem = scratch() + "/bay" + std::to_string (++made);
            destination = udpSocket (destinationPort);
            sender = udpSocket (senderPort);
            {
                // The inner block closes the stream, so the whole patch is on disk before the
                // launcher opens it.
                std::ofstream patch (stem + ".vardenpatch");
                patch << "<VARDENPatch version=\"1\">\n  <ListenPort name=\"game\" port=\"0\"/>\n"
                      << "  <SendPort name=\"tool\" address=\"127.0.0.1\" port=\"" << destinationPort << "\"/>\n"
                      << "  <Wire listen=\"0\" send=\"0\"/>\n</VARDENPatch>\n";
            }
            // Set before the launch so that the launcher can inherit it. The token is later read
            // from below this same folder.
            setenv ("HOME", scratch().c_str(), 1);
            process = std::make_unique<ChildProcess> (std::vector<std::string> {
                VARDEN_LAUNCHER_PATH, "--headless", "--patch", stem + ".vardenpatch", "--web", "0" });
            // Reads at most ten lines and stops at the one with the web port. The UDP port has to
            // be announced before that line, or listenPort stays 0 and the bay counts as not
            // ready.
            for (int i = 0; i < 10; ++i)
            {
                const auto line = process->readLine (30000);
                if (! line)
                    return;
                const std::string listening = "listening on UDP port ", web = "browser at http://127.0.0.1:";
                if (const auto at = line->find (listening); at != std::string::npos)
                    listenPort = static_cast<std::uint16_t> (std::stoul (line->substr (at + listening.size())));
                if (const auto at = line->find (web); at != std::string::npos)
                {
                    // Cuts out the text between the prefix and the next slash. With the
                    // 28-character prefix found at 10 and the slash at 42, the length is 42 - 10 -
                    // 28 = 4, a port of four digits.
                    webPort = line->substr (at + web.size(), line->find ('/', at + web.size()) - at - web.size());
                    break;
                }
            }
            // Read only after the loop above has seen the launcher announce its web port.
            std::ifstream tokenFile (scratch() + "/.config/Quintrel/web-token");
            std::getline (tokenFile, token);
            for (int i = 0; i < pages; ++i)
            {
                std::vector<std::string> arguments { "/usr/bin/python3", WEB_WATCHER_SCRIPT, webPort, token };
                if (i == 0)
                    arguments.push_back ("monitor");
                watchers.push_back (std::make_unique<ChildProcess> (arguments));
                // Each page has its state, and the first its monitor, before traffic starts.
                const auto ready = watchers.back()->readLine (30000);
                // Clearing the port marks the whole bay as not ready, even though the launcher
                // itself may be running.
                if (! ready || *ready != "ready")
                    listenPort = 0;
            }
        }

        // The pages go first, while the launcher still runs. The launcher is then asked to end and
        // waited for, and the sockets it receives from and sends to are closed last.
        ~Bay()
        {
            watchers.clear();
            if (process != nullptr)
            {
                process->signal (SIGTERM);
                process->waitForExit (10000);
            }
            close (sender);
            close (destination);
        }

        bool isReady() const { return listenPort != 0 && ! webPort.empty(); }

        // The sequence takes bytes 0 to 3 and the stamp bytes 8 to 15; the rest stays zero up to
        // the full 176 bytes. receive reads the same offsets, so the two must change together.
        // memcpy spares both any concern about alignment.
        void send (std::uint32_t sequence, std::int64_t stamp)
        {
            char datagram[datagramSize] = {};
            std::memcpy (datagram, &sequence, sizeof (sequence));
            std::memcpy (datagram + 8, &stamp, sizeof (stamp));
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            to.sin_port = htons (listenPort);
            sendto (sender, datagram, sizeof (datagram), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to));
        }

        /** One arrival, or false when none comes within a second. */
        bool receive (std::uint32_t& sequence, std::int64_t& stamp)
        {
            pollfd readable { destination, POLLIN, 0 };
            // poll gives 0 on a timeout and -1 on an error, and both count as no arrival. Without
            // it the recv below could block for good after a loss.
            if (poll (&readable, 1, 1000) <= 0)
                return false;
            char datagram[datagramSize];
            // A datagram of another length is reported like a missing one, which ends the caller's
            // measurement.
            if (recv (destination, datagram, sizeof (datagram), 0) != static_cast<ssize_t> (datagramSize))
                return false;
            std::memcpy (&sequence, datagram, sizeof (sequence));
            std::memcpy (&stamp, datagram + 8, sizeof (stamp));
            return true;
        }

        /** Datagrams a second with at most 64 in flight, or 0 when some went missing. */
        double throughput (std::uint32_t count)
        {
            const auto start = Clock::now();
            std::uint32_t sent = 0, arrived = 0;
            while (arrived < count)
            {
                // The first pass sends 64 datagrams, and after that each arrival makes room for
                // one more. Once all are sent, the outer loop only collects the rest.
                while (sent < count && sent - arrived < 64)
                    send (sent++, 0);
                std::uint32_t sequence = 0;
                std::int64_t stamp = 0;
                // Arrivals are counted, not matched by sequence. A lost datagram holds its place
                // in the window for good: with one lost, the loop runs on with 63 in flight and
                // ends here, waiting for a last arrival that never comes.
                if (! receive (sequence, stamp))
                    return 0.0;
                ++arrived;
            }
            return count / std::chrono::duration<double> (Clock::now() - start).count();
        }

        /** The median microseconds from send to arrival, one datagram in flight. */
        double medianLatency (int count)
        {
            std::vector<double> samples;
            for (int i = 0; i < count; ++i)
            {
                // The clock is read before the send and again after the arrival, in the same
                // process, so the samples don't need the stamp inside the datagram.
                const auto sentAt = Clock::now();
                send (static_cast<std::uint32_t> (i), 0);
                std::uint32_t sequence = 0;
                std::int64_t stamp = 0;
                if (! receive (sequence, stamp))
                    return 0.0;
                samples.push_back (std::chrono::duration<double, std::micro> (Clock::now() - sentAt).count());
            }
            // Only the middle element has to be in its sorted place, so a full sort isn't needed.
            // For 5000 samples that is index 2500, the upper of the two middle ones. The count
            // must be above zero.
            std::nth_element (samples.begin(), samples.begin() + count / 2, samples.end());
            return samples[static_cast<size_t> (count / 2)];
        }

        std::unique_ptr<ChildProcess> process;
        std::vector<std::unique_ptr<ChildProcess>> watchers;
        int sender = -1, destination = -1;
        // A listenPort of 0 means that the bay isn't ready, either because no port was announced
        // or because a page failed to start.
        std::uint16_t senderPort = 0, destinationPort = 0, listenPort = 0;
        std::string webPort;
        std::string token;
    };

    // Keyed by the quantity and, for the compared runs, by "none" or "watched". The benchmarks
    // append one value per iteration, and main reads them after all have run.
    std::map<std::string, std::vector<double>> figures;

    // Each iteration has a new launcher, so neither memory nor connections carry over from the run
    // before.
    void measure (benchmark::State& state, int pages)
    {
        const std::string who = pages == 0 ? "none" : "watched";
        for (auto _ : state)
        {
            Bay bay (pages);
            if (! bay.isReady())
            {
                state.SkipWithError ("the bay with its pages did not start");
                return;
            }
            // Warm up, then the figures.
            bay.throughput (20000);
            const double rate = bay.throughput (200000);
            const double latency = bay.medianLatency (5000);
            // Read last, while the launcher is still alive and after the same amount of traffic in
            // both cases, so the two figures can be compared.
            const double resident = residentMegabytes (bay.process->getPid());
            // Both methods use 0 to report a loss. Nothing is stored in that case, so the three
            // series of one kind keep equal lengths and an index means the same run in each.
            if (rate == 0.0 || latency == 0.0)
            {
                state.SkipWithError ("datagrams went missing");
                return;
            }
            figures["throughput " + who].push_back (rate);
            figures["latency " + who].push_back (latency);
            figures["resident " + who].push_back (resident);
            state.counters["datagrams_per_s"] = rate;
            state.counters["median_us"] = latency;
            state.counters["resident_MB"] = resident;
        }
    }

    /** The process's processor time so far, in seconds (user and system, every thread). */
    double processorSeconds (pid_t pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses, which may itself hold blanks or
        // parentheses. Starting two characters after the last closing one puts the stream at the
        // third field.
        std::istringstream fields (text.substr (text.rfind (')') + 2));
        std::string field;
        double ticks = 0.0;
        // The index follows the numbering of the proc file, where fields 14 and 15 are user and
        // system time in clock ticks. With 150 and 50 ticks at 100 a second, the result is 2 s.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::atof (field.c_str());
        return ticks / static_cast<double> (sysconf (_SC_CLK_TCK));
    }

    void idleWithoutPages (benchmark::State& state)
    {
        for (auto _ : state)
        {
            Bay bay (0);
            if (! bay.isReady())
            {
                state.SkipWithError ("the bay did not start");
                return;
            }
            // Taken once the bay is ready, so the cost of starting up is left out of the
            // difference.
            const double before = processorSeconds (bay.process->getPid());
            std::this_thread::sleep_for (std::chrono::seconds (10));
            const double used = processorSeconds (bay.process->getPid()) - before;
            figures["idle cpu"].push_back (used);
            state.counters["cpu_s_over_10s"] = used;
        }
    }

    void changeLatency (benchmark::State& state)
    {
        for (auto _ : state)
        {
            Bay bay (0);
            if (! bay.isReady())
            {
                state.SkipWithError ("the bay did not start");
                return;
            }
            // The script does the timing and prints the median and the maximum on one line. The
            // bay is made without watchers, so the script's pages are the only ones this benchmark
            // starts. Declared after the bay, this process object is destroyed before it.
            ChildProcess pages ({ "/usr/bin/python3", WEB_CHANGE_LATENCY_SCRIPT, bay.webPort, bay.token, "500" });
            const auto line = pages.readLine (60000);
            double medianMs = 0.0, maxMs = 0.0;
            if (! line || std::sscanf (line->c_str(), "%lf %lf", &medianMs, &maxMs) != 2)
            {
                state.SkipWithError ("the pages did not measure");
                return;
            }
            figures["change median ms"].push_back (medianMs);
            figures["change max ms"].push_back (maxMs);
            state.counters["median_ms"] = medianMs;
            state.counters["max_ms"] = maxMs;
        }
    }

    // Takes a copy, so that sorting doesn't disturb the stored order by which the rounds are
    // paired. An even count gives the upper middle value: 1, 2, 3, 4 gives 3. An empty list gives
    // 0, which is then what the goal line shows.
    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Every round is registered as a benchmark of its own, because the library then runs them in
    // this order. Repetitions of a single benchmark would put all runs of one kind together. The
    // page count is captured by value, since the loop variable is gone when the benchmark runs.
    for (int round = 0; round < rounds; ++round)
    {
        // The order turns round by round.
        for (const int pages : round % 2 == 0 ? std::vector<int> { 0, 3 } : std::vector<int> { 3, 0 })
            benchmark::RegisterBenchmark (("WebWatchers/" + std::string (pages == 0 ? "NoPage" : "ThreePagesOneMonitor")
                                           + "/round:" + std::to_string (round)).c_str(),
                                          [pages] (benchmark::State& state) { measure (state, pages); })
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark ("WebIdle/NoPage10s", idleWithoutPages)->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("WebChange/OnePageToAnother500", changeLatency)->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Each round against its own peer, then the median of the rounds.
    std::vector<double> throughputRatios, latencyRatios, residentDifferences;
    // A std::map keeps references to its values valid when further keys are added, so the lookups
    // in the loop don't disturb these two. A key with no runs yields an empty list.
    const auto& rateNone = figures["throughput none"];
    const auto& rateWatched = figures["throughput watched"];
    // The shorter list sets the number of pairs, so a run without a partner is left out. For
    // example, 95000 against 100000 datagrams a second gives a ratio of 0.95.
    for (size_t i = 0; i < std::min (rateNone.size(), rateWatched.size()); ++i)
    {
        throughputRatios.push_back (rateWatched[i] / rateNone[i]);
        latencyRatios.push_back (figures["latency watched"][i] / figures["latency none"][i]);
        residentDifferences.push_back (figures["resident watched"][i] - figures["resident none"][i]);
    }
    const auto goal = [] (const char* what, double value, const char* wanted) { std::printf ("  %-58s %8.3f   goal %s\n", what, value, wanted); };
    // The number shown is that of the pairs compared, which is lower than the rounds planned when
    // runs were skipped or filtered out.
    std::printf ("\nGoals, this run (median of %zu rounds):\n", throughputRatios.size());
    goal ("throughput, three pages and a monitor / no page", median (throughputRatios), "0.95 to 1.05");
    goal ("median latency, three pages and a monitor / no page", median (latencyRatios), "0.95 to 1.05");
    goal ("resident MB, three pages and a monitor - no page", median (residentDifferences), "< 15");
    goal ("processor seconds over 10 s, web server and no page", median (figures["idle cpu"]), "0");
    goal ("one page's edit seen by another, median ms", median (figures["change median ms"]), "< 100");
    goal ("one page's edit seen by another, largest of 500, ms", median (figures["change max ms"]), "< 100");
    // These are medians of each kind on its own. Their quotient can differ from the ratios above,
    // which are medians of the paired rounds.
    std::printf ("  (no page: %.0f datagrams/s, %.1f us, %.1f MB; watched: %.0f datagrams/s, %.1f us, %.1f MB)\n",
                 median (figures["throughput none"]), median (figures["latency none"]), median (figures["resident none"]),
                 median (figures["throughput watched"]), median (figures["latency watched"]), median (figures["resident watched"]));
    return 0;
}

// What a listen box's OSCQuery costs while tools listen: the game's traffic mix (a tick of nine
// bundles of five floats, sixty ticks a second) reaches a listen box of a PatchBay whose
// OSCQuery server (BayDiscovery, serving only) streams every one of its 45 addresses to 0 or 4
// python3-websockets clients in processes of their own, which LISTEN to all of them. Figures:
// the bay's processor time (the whole process but the thread that sends the traffic) as a
// percentage of one core over 10 s, and the frames and the messages (those in bundles counted
// one by one) each client got per second; then the extra processor time of four clients against
// none, as "Goals, this run".
#include "forwarding/BayDiscovery.h"
#include "forwarding/PatchBay.h"
#include "network/OscBundle.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // This length is used three times: for the sleep in the measuring loop, for each client's own
    // deadline, and as the divisor that turns the clients' totals into rates.
    constexpr double seconds = 10.0;
    constexpr int ticksPerSecond = 60;
    // Five suffixes on nine prefixes make the 45 addresses. The traffic and the clients' LISTEN
    // requests are both built from these two lists, so a change here reaches both.
    const char* const suffixes[] = { "/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b" };

    std::vector<std::string> prefixes()
    {
        std::vector<std::string> all { "/player" };
        for (int entity = 0; entity < 8; ++entity)
            all.push_back ("/entity" + std::to_string (entity));
        return all;
    }

    // Serialises one bundle for each prefix ahead of time, so that the sending thread has only
    // finished bytes to hand to the socket.
    std::vector<std::string> gameTick()
    {
        std::vector<std::string> tick;
        for (const auto& prefix : prefixes())
        {
            OSC::Bundle bundle;
            for (const auto* suffix : suffixes)
            {
                auto* message = new OSC::Message();
                message->setAddress (prefix + suffix);
                message->addFloat (0.5f);
                bundle.addMessage (message, true);
            }
            // OSC pads its strings with zero bytes, so the length is passed along; a string built
            // from the pointer alone would end at the first zero.
            tick.emplace_back (bundle.getData(), static_cast<size_t> (bundle.getSize()));
        }
        return tick;
    }

    // Adds user and system time of all threads of this process. The Python clients are child
    // processes and are not counted by RUSAGE_SELF. For example, 3 s and 250000 microseconds give
    // 3.25.
    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // Reads the processor clock of one thread, which must not have been joined yet. When the clock
    // can't be read the result is 0, and the caller then subtracts nothing.
    double threadCpuSeconds (pthread_t thread)
    {
        clockid_t clock {};
        timespec now {};
        if (pthread_getcpuclockid (thread, &clock) != 0 || clock_gettime (clock, &now) != 0)
            return 0.0;
        return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) / 1e9;
    }

    // The client takes the port, the seconds and the addresses as arguments. It prints "ready"
    // once a first message has come, then one line with its frames and messages. A bundle has a
    // 16-byte header, then elements that each follow a 4-byte big-endian size: a float for
    // "/player/position/x" takes 28 bytes, so the position moves from 16 to 48. The raw string
    // leaves the backslash in the bundle tag for Python to read.
    const char* const clientScript = R"PY(
import asyncio, json, sys, time, websockets
async def main(port, addresses, seconds):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30, max_queue=None) as ws:
        for address in addresses:
            await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": address}))
        await asyncio.wait_for(ws.recv(), 30)
        print("ready", flush=True)
        frames, messages, end = 0, 0, time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                frame = await asyncio.wait_for(ws.recv(), max(0.01, end - time.monotonic()))
                frames += 1
                if isinstance(frame, bytes) and frame.startswith(b"#bundle\0"):
                    at = 16
                    while at < len(frame):
                        messages += 1
                        at += 4 + int.from_bytes(frame[at:at + 4], "big")
                else:
                    messages += 1
            except asyncio.TimeoutError:
                break
        print(frames, messages, flush=True)
asyncio.run(main(int(sys.argv[1]), sys.argv[3:], float(sys.argv[2])))
)PY";

    // Keyed by the number of clients. Each run that gets through its window writes its entry, and
    // main subtracts one from the other after all runs.
    std::map<int, double> cpuPercent;

    void Streaming (benchmark::State& state)
    {
        const int clients = static_cast<int> (state.range (0));
        // The run without clients needs no Python, so the check is left out there and the baseline
        // can still be measured.
        if (clients > 0 && std::system ("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        {
            state.SkipWithError ("needs python3-websockets");
            return;
        }
        const std::string script = "/tmp/listen_streaming_client_" + std::to_string (getpid()) + ".py";
        if (FILE* file = std::fopen (script.c_str(), "w"))
        {
            std::fputs (clientScript, file);
            std::fclose (file);
        }

        PatchBay bay;
        BayDiscovery::Settings settings;
        settings.browse = settings.advertise = false;
        BayDiscovery discovery (bay, settings, {}, {});
        discovery.start();
        const int sink = socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the kernel choose. getsockname then writes the chosen port into the address,
        // which has to happen before the send port is created from it.
        bind (sink, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t size = sizeof (address);
        getsockname (sink, reinterpret_cast<sockaddr*> (&address), &size);
        const auto listen = bay.addListenPort ("Game", 0);
        bay.addWire (listen, bay.addSendPort ("Sink", "127.0.0.1", ntohs (address.sin_port)));
        discovery.update();
        const auto queryPort = discovery.getQueryPort (listen);
        // From here the address is the listen box's and no longer the sink's. The sending thread
        // reads it by reference, so it is set before that thread starts and left alone afterwards.
        address.sin_port = htons (bay.getListenPort (listen)->boundPort);

        // The traffic runs before and while the clients listen: the tree holds every address.
        const auto tick = gameTick();
        const int sender = socket (AF_INET, SOCK_DGRAM, 0);
        std::atomic<bool> sending { true };
        std::thread game ([&]
        {
            // Each deadline is counted from the one before, not from the end of the work, so
            // sending time doesn't stretch the period. The integer division gives 16666
            // microseconds, and a late tick is followed by a shorter sleep.
            auto next = std::chrono::steady_clock::now();
            char drain[2048];
            while (sending.load())
            {
                for (const auto& bundle : tick)
                    sendto (sender, bundle.data(), bundle.size(), 0, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
                // Empties the sink without blocking, so that forwarded datagrams don't pile up in
                // its buffer. This runs on the sending thread, so its cost is subtracted along
                // with that of the sending.
                while (recv (sink, drain, sizeof (drain), MSG_DONTWAIT) > 0)
                {
                }
                next += std::chrono::microseconds (1000000 / ticksPerSecond);
                std::this_thread::sleep_until (next);
            }
        });
        // About 18 ticks go by here, so the addresses have had traffic before a client asks for
        // them.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        std::string addresses;
        for (const auto& prefix : prefixes())
            for (const auto* suffix : suffixes)
                addresses += " " + prefix + suffix;
        std::vector<FILE*> running;
        // All clients are launched before the first is waited for, so their start-up overlaps.
        for (int i = 0; i < clients; ++i)
            running.push_back (popen (("/usr/bin/python3 " + script + " " + std::to_string (queryPort) + " "
                                       + std::to_string (seconds) + addresses).c_str(), "r"));
        char line[256];
        // fgets blocks until a client prints "ready" and gives null if it exits first. The window
        // therefore opens only when all clients are receiving.
        for (auto* client : running)
            if (client == nullptr || std::fgets (line, sizeof (line), client) == nullptr)
            {
                state.SkipWithError ("a client did not start");
                sending.store (false);
                game.join();
                return;
            }

        for (auto _ : state)
        {
            const double cpuBefore = processCpuSeconds() - threadCpuSeconds (game.native_handle());
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
            const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            // The same subtraction is made at both ends of the window. If the process goes from
            // 2.0 to 3.0 s and the sending thread from 0.5 to 0.7 s, the bay used 0.8 s, or 8
            // percent over 10 s.
            const double cpu = processCpuSeconds() - threadCpuSeconds (game.native_handle()) - cpuBefore;
            state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / elapsed;
            cpuPercent[clients] = 100.0 * cpu / elapsed;
        }
        double frames = 0.0;
        double messages = 0.0;
        for (auto* client : running)
        {
            double got[2] = {};
            // Waits for the client to finish its own window. A client without a readable result
            // adds nothing, yet still counts in the divisor below.
            if (std::fgets (line, sizeof (line), client) != nullptr && std::sscanf (line, "%lf %lf", &got[0], &got[1]) == 2)
            {
                frames += got[0];
                messages += got[1];
            }
            pclose (client);
        }
        if (clients > 0)
        {
            // With 21600 frames from 4 clients over 10 s, for example, each client got 540 a
            // second.
            state.counters["frames_per_s_per_client"] = frames / clients / seconds;
            state.counters["messages_per_s_per_client"] = messages / clients / seconds;
        }
        // The thread uses both sockets and locals of this function, so it is stopped and joined
        // before the sockets are closed.
        sending.store (false);
        game.join();
        close (sender);
        close (sink);
        std::remove (script.c_str());
    }
}

// One iteration already lasts the whole window. Real time is reported because the benchmark's own
// thread mostly sleeps.
BENCHMARK (Streaming)->ArgName ("clients")->Arg (0)->Arg (4)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A skipped or filtered run leaves no entry. Testing with count avoids creating one, so the
    // difference is printed only when both runs were measured.
    if (cpuPercent.count (0) != 0 && cpuPercent.count (4) != 0)
        std::printf ("\nGoals, this run:\n  %-42s%.3f  (goal < 2)\n", "LISTEN to 4 clients, extra % of a core",
                     cpuPercent[4] - cpuPercent[0]);
    return 0;
}

// Forwarding of 176-byte datagrams on loopback, by five forwarders in the same run:
//  - OSCThread, the launcher's forwarding thread (waits for readability or a wake-up, then takes
//    a burst with recvmmsg and sends it with sendmmsg), counting its traffic as the Patcher needs;
//  - OSCThreadUncounted, the same thread with its traffic counters switched off (their cost);
//  - SpinLoop, the same receive-and-forward cycle polling with a 25-microsecond time-out and no
//    sleep, as the forwarding thread was first designed (the figure the idle test improves on);
//  - socat, `socat -u UDP-RECV:<listen> UDP-SENDTO:127.0.0.1:<destination>` in its own process;
//  - Plain, a blocking recv()/send() loop with nothing else: the limit.
// Figures: throughput with at most 64 datagrams in flight (the driver sends and takes them in
// batches, so that it is not the slower side), send-to-arrival latency (median and 99th
// percentile, one datagram in flight), processor time of a wired but idle port over 10 s, and
// losses at 20,000 datagrams per second for 10 s (sent in bursts of 20 every millisecond).
// Throughput and latency are measured in interleaved rounds, each forwarder started afresh in
// each round and the order turned round by round, so that all of them meet the same load and the
// same placement of threads on processors (a wake-up across processors costs some 70 us in a
// virtual machine, and decides a round's median by itself). A table of ratios against socat and
// Plain follows the benchmark output: per round against the peer of the same round, then the
// median of the rounds.
#include "forwarding/OSCThread.h"
#include "network/UDPSocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr size_t datagramSize = 176;

    // ---------------------------------------------------------------- sockets of the driver

    /** A socket bound on 127.0.0.1; a receive buffer of 0 keeps the system's default size. */
    int makeSocket (std::uint16_t port = 0, int receiveBuffer = 4 << 20)
    {
        const int handle = socket (AF_INET, SOCK_DGRAM, 0);
        if (receiveBuffer > 0)
            setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof (receiveBuffer));
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons (port);
        local.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local));
        return handle;
    }

    std::uint16_t boundPort (int handle)
    {
        sockaddr_in local {};
        socklen_t length = sizeof (local);
        getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length);
        return ntohs (local.sin_port);
    }

    std::uint16_t pickFreePort()
    {
        const int probe = makeSocket();
        const auto port = boundPort (probe);
        close (probe);
        return port;
    }

    sockaddr_in loopback (std::uint16_t port)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons (port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return to;
    }

    bool waitReadable (int handle, int timeoutMs)
    {
        pollfd descriptor { handle, POLLIN, 0 };
        return poll (&descriptor, 1, timeoutMs) > 0;
    }

    /** Processor time of a thread or process so far, in seconds, from the scheduler's count. */
    double cpuSeconds (const std::string& schedstatPath)
    {
        std::ifstream file (schedstatPath);
        unsigned long long nanoseconds = 0;
        file >> nanoseconds;
        return static_cast<double> (nanoseconds) * 1e-9;
    }

    /** The schedstat file of this process's thread with that system name, or empty. */
    std::string threadSchedstat (const std::string& name)
    {
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            const auto tasks = juce::File ("/proc/self/task");
            for (const auto& entry : juce::RangedDirectoryIterator (tasks, false, "*", juce::File::findDirectories))
                if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == juce::String (name))
                    return entry.getFile().getChildFile ("schedstat").getFullPathName().toStdString();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return {};
    }

    // ---------------------------------------------------------------- the forwarders

    class Forwarder
    {
    public:
        virtual ~Forwarder() = default;
        virtual std::uint16_t listenPort() const = 0;
        /** Processor time the forwarder has used so far, in seconds. */
        virtual double cpuTime() const = 0;
    };

    class OSCThreadForwarder : public Forwarder
    {
    public:
        explicit OSCThreadForwarder (std::uint16_t destination, bool counting = true) : thread (0)
        {
            thread.setCountingTraffic (counting);
            thread.addSendDestination ("127.0.0.1", destination);
            schedstat = threadSchedstat ("VARDEN OSC Thre");
        }
        std::uint16_t listenPort() const override { return thread.getBoundListenPort(); }
        double cpuTime() const override { return cpuSeconds (schedstat); }

    private:
        OSCThread thread;
        std::string schedstat;
    };

    /** A forwarding loop in a thread of this process, named so its processor time can be read. */
    class LoopForwarder : public Forwarder
    {
    public:
        std::uint16_t listenPort() const override { return port; }
        double cpuTime() const override { return cpuSeconds (schedstat); }

    protected:
        /** Stops the loop; each subclass calls it first, while the loop's members still exist. */
        void finish()
        {
            stop = true;
            if (worker.joinable())
                worker.join();
        }

        void start (const char* name, std::function<void()> loop)
        {
            worker = std::thread ([name, loop]
            {
                pthread_setname_np (pthread_self(), name);
                loop();
            });
            schedstat = threadSchedstat (name);
        }

        std::atomic<bool> stop { false };
        std::uint16_t port = 0;

    private:
        std::thread worker;
        std::string schedstat;
    };

    /** The forwarding cycle as first designed: poll for 25 microseconds, forward, repeat. */
    class SpinLoopForwarder : public LoopForwarder
    {
    public:
        explicit SpinLoopForwarder (std::uint16_t destination) : target ("127.0.0.1", destination)
        {
            listen.setPort (0);
            listen.bindSocket (false);
            port = listen.getBoundPort();
            start ("spin forwarder", [this]
            {
                while (! stop.load())
                {
                    std::lock_guard<std::mutex> lock (mutex);  // the per-cycle lock it took
                    int length = 0;
                    const char* data = listen.getData (length);
                    if (length > 0)
                        target.sendData (data, length);
                }
            });
        }

        ~SpinLoopForwarder() override { finish(); }

    private:
        UDPSocket listen;
        UDPSocket target;
        std::mutex mutex;
    };

    /** The limit: blocking receive, send, nothing else. */
    class PlainForwarder : public LoopForwarder
    {
    public:
        explicit PlainForwarder (std::uint16_t destination)
        {
            in = makeSocket (0, 0);  // the default queue, as the other forwarders have
            port = boundPort (in);
            timeval timeout { 0, 100000 };  // to notice the stop request
            setsockopt (in, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
            out = socket (AF_INET, SOCK_DGRAM, 0);
            const auto to = loopback (destination);
            connect (out, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
            start ("plain forwarder", [this]
            {
                char buffer[16384];
                while (! stop.load())
                {
                    const auto received = recv (in, buffer, sizeof (buffer), 0);
                    if (received > 0)
                        send (out, buffer, static_cast<size_t> (received), 0);
                }
            });
        }
        ~PlainForwarder() override
        {
            finish();
            close (in);
            close (out);
        }

    private:
        int in = -1, out = -1;
    };

    class SocatForwarder : public Forwarder
    {
    public:
        explicit SocatForwarder (std::uint16_t destination) : port (pickFreePort())
        {
            const std::string receive = "UDP-RECV:" + std::to_string (port) + ",bind=127.0.0.1";
            const std::string sendTo = "UDP-SENDTO:127.0.0.1:" + std::to_string (destination);
            std::vector<std::string> words { "socat", "-u", receive, sendTo };
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back (word.data());
            argv.push_back (nullptr);
            if (posix_spawnp (&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0)
                pid = -1;
        }
        ~SocatForwarder() override
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }
        std::uint16_t listenPort() const override { return port; }
        double cpuTime() const override { return cpuSeconds ("/proc/" + std::to_string (pid) + "/schedstat"); }
        bool started() const { return pid > 0; }

    private:
        std::uint16_t port;
        pid_t pid = -1;
    };

    // ---------------------------------------------------------------- the driver

    /** The sending and receiving side: a sender socket and the destination socket. */
    struct Driver
    {
        int sender = makeSocket();
        int destination = makeSocket();
        sockaddr_in to {};
        char buffer[65536] = {};

        ~Driver()
        {
            close (sender);
            close (destination);
        }

        void target (std::uint16_t port) { to = loopback (port); }

        void send (std::uint32_t sequence, std::int64_t stamp = 0)
        {
            char bytes[datagramSize] = {};
            std::memcpy (bytes, &sequence, sizeof (sequence));
            std::memcpy (bytes + 8, &stamp, sizeof (stamp));
            sendto (sender, bytes, sizeof (bytes), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
        }

        /** The next datagram's sequence number (and stamp), or false after timeoutMs. */
        bool receive (int timeoutMs, std::uint32_t& sequence, std::int64_t* stamp = nullptr)
        {
            if (! waitReadable (destination, timeoutMs))
                return false;
            const auto got = recv (destination, buffer, sizeof (buffer), 0);
            if (got != static_cast<ssize_t> (datagramSize))
                return false;
            std::memcpy (&sequence, buffer, sizeof (sequence));
            if (stamp != nullptr)
                std::memcpy (stamp, buffer + 8, sizeof (*stamp));
            return true;
        }

        /** Datagrams first .. first + count - 1 in one system call; returns how many went. */
        int sendBatch (std::uint32_t first, int count)
        {
            count = std::min (count, batch);
            for (int i = 0; i < count; ++i)
            {
                const std::uint32_t sequence = first + static_cast<std::uint32_t> (i);
                std::memcpy (outgoing[i], &sequence, sizeof (sequence));
                outgoingPieces[i] = { outgoing[i], datagramSize };
                outgoingHeaders[i] = {};
                outgoingHeaders[i].msg_hdr.msg_iov = &outgoingPieces[i];
                outgoingHeaders[i].msg_hdr.msg_iovlen = 1;
                outgoingHeaders[i].msg_hdr.msg_name = &to;
                outgoingHeaders[i].msg_hdr.msg_namelen = sizeof (to);
            }
            const int sent = sendmmsg (sender, outgoingHeaders, static_cast<unsigned> (count), 0);
            return std::max (sent, 0);
        }

        /** Waits up to timeoutMs for datagrams and takes all that have come (at most a batch). */
        int receiveBatch (int timeoutMs)
        {
            if (! waitReadable (destination, timeoutMs))
                return 0;
            for (int i = 0; i < batch; ++i)
            {
                incomingPieces[i] = { incoming[i], sizeof (incoming[i]) };
                incomingHeaders[i] = {};
                incomingHeaders[i].msg_hdr.msg_iov = &incomingPieces[i];
                incomingHeaders[i].msg_hdr.msg_iovlen = 1;
            }
            return std::max (recvmmsg (destination, incomingHeaders, batch, MSG_DONTWAIT, nullptr), 0);
        }

        static constexpr int batch = 64;
        char outgoing[batch][datagramSize] = {};
        char incoming[batch][2048] = {};
        iovec outgoingPieces[batch] {}, incomingPieces[batch] {};
        mmsghdr outgoingHeaders[batch] {}, incomingHeaders[batch] {};

        /** Sends probes until one comes through: the forwarder is up and wired. */
        bool warmUp()
        {
            std::uint32_t sequence = 0;
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                send (0xffffffffu);
                if (receive (50, sequence))
                {
                    while (receive (50, sequence)) {}
                    return true;
                }
            }
            return false;
        }
    };

    /** Datagrams the system dropped so far on the socket bound to this local port (queue full). */
    long droppedAt (std::uint16_t port)
    {
        std::ifstream table ("/proc/net/udp");
        std::string line;
        std::getline (table, line);
        while (std::getline (table, line))
        {
            std::istringstream fields (line);
            std::string slot, local, word;
            fields >> slot >> local;
            if (std::stoul (local.substr (local.find (':') + 1), nullptr, 16) != port)
                continue;
            for (std::string last; fields >> last;)
                word = last;
            return std::stol (word);
        }
        return -1;
    }

    std::int64_t nowNanoseconds()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
    }

    using Factory = std::function<std::unique_ptr<Forwarder> (std::uint16_t destination)>;

    const std::vector<std::pair<std::string, Factory>>& forwarders()
    {
        static const std::vector<std::pair<std::string, Factory>> list {
            { "OSCThread", [] (std::uint16_t d) { return std::make_unique<OSCThreadForwarder> (d); } },
            { "OSCThreadUncounted", [] (std::uint16_t d) { return std::make_unique<OSCThreadForwarder> (d, false); } },
            { "SpinLoop", [] (std::uint16_t d) { return std::make_unique<SpinLoopForwarder> (d); } },
            { "socat", [] (std::uint16_t d) { return std::make_unique<SocatForwarder> (d); } },
            { "Plain", [] (std::uint16_t d) { return std::make_unique<PlainForwarder> (d); } },
        };
        return list;
    }

    constexpr int rounds = 5;  // of throughput and latency; the other figures take one each

    // figure -> forwarder -> round -> value
    std::map<std::string, std::map<std::string, std::map<int, double>>> results;

    void record (benchmark::State& state, const std::string& figure, const std::string& forwarder, double value,
                 int round = 0)
    {
        state.counters[figure] = value;
        results[figure][forwarder][round] = value;
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return -1.0;
        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    // ---------------------------------------------------------------- the figures

    void throughput (benchmark::State& state, const std::string& name, const Factory& make, int round)
    {
        Driver driver;
        const auto forwarder = make (boundPort (driver.destination));
        driver.target (forwarder->listenPort());
        if (! driver.warmUp())
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return;
        }

        constexpr std::uint32_t count = 100000;
        constexpr std::uint32_t window = 64;
        std::uint32_t lost = 0;
        double seconds = 0;
        const double cpuBefore = forwarder->cpuTime();
        for (auto _ : state)
        {
            const auto start = Clock::now();
            std::uint32_t sent = 0, arrived = 0;
            while (arrived + lost < count)
            {
                const auto room = std::min (window - (sent - arrived - lost), count - sent);
                if (room > 0)
                    sent += static_cast<std::uint32_t> (driver.sendBatch (sent, static_cast<int> (room)));
                if (const int got = driver.receiveBatch (1000); got > 0)
                    arrived += static_cast<std::uint32_t> (got);
                else
                    lost += sent - arrived - lost;  // give up on what is in flight
            }
            seconds += std::chrono::duration<double> (Clock::now() - start).count();
        }
        const double rate = static_cast<double> (count) * static_cast<double> (state.iterations()) / seconds;
        record (state, "datagrams_per_s", name, rate, round);
        record (state, "cpu_us_per_datagram", name,
                (forwarder->cpuTime() - cpuBefore) * 1e6 / (static_cast<double> (count) * static_cast<double> (state.iterations())),
                round);
        state.counters["lost"] = lost;
    }

    void latency (benchmark::State& state, const std::string& name, const Factory& make, int round)
    {
        Driver driver;
        const auto forwarder = make (boundPort (driver.destination));
        driver.target (forwarder->listenPort());
        if (! driver.warmUp())
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return;
        }

        std::vector<double> microseconds;
        for (auto _ : state)
        {
            for (std::uint32_t i = 0; i < 10000; ++i)
            {
                driver.send (i, nowNanoseconds());
                std::uint32_t sequence = 0;
                std::int64_t stamp = 0;
                if (driver.receive (1000, sequence, &stamp) && sequence == i)
                    microseconds.push_back (static_cast<double> (nowNanoseconds() - stamp) * 1e-3);
            }
        }
        std::sort (microseconds.begin(), microseconds.end());
        if (microseconds.empty())
            return;
        record (state, "median_us", name, microseconds[microseconds.size() / 2], round);
        record (state, "p99_us", name, microseconds[microseconds.size() * 99 / 100], round);
    }

    void idleProcessorTime (benchmark::State& state, const std::string& name, const Factory& make)
    {
        Driver driver;
        const auto forwarder = make (boundPort (driver.destination));
        driver.target (forwarder->listenPort());
        if (! driver.warmUp())
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return;
        }

        double percent = 0;
        for (auto _ : state)
        {
            const double before = forwarder->cpuTime();
            const auto start = Clock::now();
            std::this_thread::sleep_for (std::chrono::seconds (10));
            const double wall = std::chrono::duration<double> (Clock::now() - start).count();
            percent = 100.0 * (forwarder->cpuTime() - before) / wall;
        }
        record (state, "idle_cpu_percent", name, percent);
    }

    void lossAtTwentyThousandPerSecond (benchmark::State& state, const std::string& name, const Factory& make)
    {
        Driver driver;
        const auto forwarder = make (boundPort (driver.destination));
        driver.target (forwarder->listenPort());
        if (! driver.warmUp())
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return;
        }

        constexpr std::uint32_t total = 200000;  // 10 s at 20,000 per second
        std::uint32_t arrived = 0, outOfOrder = 0;  // a gap counts as one out-of-order arrival
        for (auto _ : state)
        {
            std::atomic<bool> sending { true };
            std::thread receiver ([&]
            {
                std::uint32_t expected = 0, sequence = 0;
                while (driver.receive (sending.load() ? 1000 : 300, sequence))
                {
                    if (sequence != expected)
                        ++outOfOrder;
                    expected = sequence + 1;
                    ++arrived;
                }
            });
            const auto start = Clock::now();
            for (std::uint32_t sent = 0; sent < total;)
            {
                for (int i = 0; i < 20; ++i)
                    driver.send (sent++);
                std::this_thread::sleep_until (start + std::chrono::microseconds (sent * 50));
            }
            sending = false;
            receiver.join();
        }
        record (state, "lost_at_20k_per_s", name, total - arrived);
        state.counters["out_of_order"] = outOfOrder;
        // Where the losses happened: the forwarder's listen queue or the destination's.
        state.counters["dropped_listen"] = static_cast<double> (droppedAt (forwarder->listenPort()));
        state.counters["dropped_destination"] = static_cast<double> (droppedAt (boundPort (driver.destination)));
    }

    std::string loadAverage()
    {
        std::ifstream file ("/proc/loadavg");
        std::string line;
        std::getline (file, line);
        return line;
    }

    /** A forwarder's figure: the median of its rounds, or -1 when it has none. */
    double figureOf (const std::string& figure, const std::string& forwarder)
    {
        const auto found = results[figure].find (forwarder);
        if (found == results[figure].end())
            return -1.0;
        std::vector<double> values;
        for (const auto& [round, value] : found->second)
            values.push_back (value);
        return median (values);
    }

    /** a's figure over b's, round by round (rounds where both have one), and their median. */
    double ratioOf (const std::string& figure, const std::string& a, const std::string& b, std::string* perRound = nullptr)
    {
        auto& values = results[figure];
        if (values.count (a) == 0 || values.count (b) == 0)
            return -1.0;
        std::vector<double> ratios;
        for (const auto& [round, value] : values[a])
        {
            const auto other = values[b].find (round);
            if (other == values[b].end() || other->second == 0)
                continue;
            ratios.push_back (value / other->second);
            if (perRound != nullptr)
            {
                char text[32];
                std::snprintf (text, sizeof (text), "%s%.2f", perRound->empty() ? "" : " ", ratios.back());
                *perRound += text;
            }
        }
        return median (ratios);
    }

    void printRatios()
    {
        std::printf ("\nRatios, this run (OSCThread against each peer; the median of the rounds' ratios, each\n"
                     "round against the peer of the same round, rounds in brackets):\n");
        const std::pair<const char*, bool> figures[] = {
            { "datagrams_per_s", true }, { "cpu_us_per_datagram", false }, { "median_us", false }, { "p99_us", false },
            { "idle_cpu_percent", false }, { "lost_at_20k_per_s", false } };
        for (const auto& [figure, higherIsBetter] : figures)
        {
            if (results[figure].count ("OSCThread") == 0)
                continue;
            std::printf ("  %s %s\n", figure, higherIsBetter ? "[higher is better]" : "[lower is better]");
            std::printf ("    %-20s %12.3f\n", "OSCThread", figureOf (figure, "OSCThread"));
            for (const auto& [peer, values] : results[figure])
            {
                if (peer == "OSCThread")
                    continue;
                std::string perRound;
                const double ratio = ratioOf (figure, "OSCThread", peer, &perRound);
                if (perRound.empty())  // the peer's figure is 0: no ratio
                    std::printf ("    %-20s %12.3f\n", peer.c_str(), figureOf (figure, peer));
                else
                    std::printf ("    %-20s %12.3f   OSCThread x%.2f (%s)\n", peer.c_str(), figureOf (figure, peer), ratio,
                                 perRound.c_str());
            }
        }

        // The goals, against the peers of this run.
        std::printf ("\nGoals, this run:\n");
        std::printf ("  median latency / Plain            %.3f  (goal <= 1.10)\n", ratioOf ("median_us", "OSCThread", "Plain"));
        std::printf ("  median latency / socat            %.3f  (goal < 1.00)\n", ratioOf ("median_us", "OSCThread", "socat"));
        std::printf ("  throughput / Plain                %.3f  (goal >= 1.50)\n", ratioOf ("datagrams_per_s", "OSCThread", "Plain"));
        std::printf ("  idle processor, %% of a core       %.3f  (goal < 0.2)\n", figureOf ("idle_cpu_percent", "OSCThread"));
        std::printf ("  lost at 20,000 per second         %.0f  (goal 0)\n", figureOf ("lost_at_20k_per_s", "OSCThread"));
        std::printf ("  counters: throughput with/without %.3f  (goal >= 0.95)\n", ratioOf ("datagrams_per_s", "OSCThread", "OSCThreadUncounted"));
        std::printf ("  counters: median with/without     %.3f  (goal <= 1.05)\n", ratioOf ("median_us", "OSCThread", "OSCThreadUncounted"));
    }
}

int main (int argc, char** argv)
{
    std::printf ("Load average at start: %s\n", loadAverage().c_str());
    const auto& list = forwarders();
    for (int round = 0; round < rounds; ++round)
        for (const auto& [figure, function] : { std::pair { "Throughput/", throughput }, std::pair { "Latency/", latency } })
            for (size_t i = 0; i < list.size(); ++i)
            {
                // Each round starts one further down the list.
                const auto& [name, make] = list[(i + static_cast<size_t> (round)) % list.size()];
                benchmark::RegisterBenchmark ((figure + name + "/round:" + std::to_string (round + 1)).c_str(), function,
                                              name, make, round)
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }
    for (const auto& [name, make] : list)
    {
        if (name != "OSCThreadUncounted")
            benchmark::RegisterBenchmark (("IdleProcessorTime/" + name).c_str(), idleProcessorTime, name, make)->Iterations (1)->Unit (benchmark::kMillisecond);
        if (name != "SpinLoop" && name != "OSCThreadUncounted")
            benchmark::RegisterBenchmark (("LossAt20kPerSecond/" + name).c_str(), lossAtTwentyThousandPerSecond, name, make)->Iterations (1)->Unit (benchmark::kMillisecond);
    }
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    std::printf ("Load average at end: %s\n", loadAverage().c_str());
    return 0;
}

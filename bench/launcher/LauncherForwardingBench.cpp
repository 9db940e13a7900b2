// Forwarding of 176-byte datagrams on loopback by the patch bay's engine, and by the headless
// launcher as a process, each against peers measured in the same run.
//
// In this process, three shapes of patch:
//  - one-to-one: a PatchBay with one listen port wired to one send port, counting its traffic as
//    the Patcher needs (PatchBay), with counting off (PatchBayUncounted, the counters' cost) and
//    with a recording of the port open (PatchBayRecording, what recording costs forwarding);
//    SpinLoop, the receive-and-forward cycle polling with a 25-microsecond time-out and no sleep,
//    as forwarding was first designed (the figure the idle test improves on); socat,
//    `socat -u UDP-RECV:<listen> UDP-SENDTO:127.0.0.1:<destination>` in its own process; and
//    Plain, a blocking recv()/send() loop with nothing else: the limit;
//  - fan-out: one listen port wired to 8 send ports, against Plain doing one blocking receive and
//    then 8 sends per datagram;
//  - fan-in: 8 listen ports wired to one send port and driven round-robin, against Plain waiting
//    on the 8 sockets with poll() and then receiving and sending.
// Figures: throughput with at most 64 datagrams in flight (the driver sends and takes them in
// batches, so that it is not the slower side), send-to-arrival latency (median and 99th
// percentile, one datagram in flight), processor time of a wired but idle port over 10 s, and
// losses at 20,000 datagrams per second for 10 s (sent in bursts of 20 every millisecond).
//
// As a user's peer sees it: the real launcher started as `VARDENLauncher --headless --patch FILE`
// (no display), against minimal_forwarder, a plain C loop of recvmmsg and sendmmsg, and against
// itself with its forwarding thread waiting in an io_uring (HeadlessIoUring, VARDEN_IO_URING=1):
// median latency and processor time per datagram of the whole process at 20,000 datagrams per
// second. Then the
// headless launcher's resident memory with 8 wired listen ports, and its processor time and
// resident memory with 1,000 wired but idle listen ports over 10 s.
//
// A wire that routes by OSC address, with the game's real traffic mix (a "/player" bundle and the
// eight "/entity" bundles of a tick, 176 bytes each): a PatchBay wire filtered to the game's
// address "/player/position/x" (PatchBayFiltered: each "/player" bundle goes on holding only that
// message, every "/entity" bundle is held back) against the same wire unfiltered
// (PatchBayUnfiltered), a wire that turns every position but the "/player/position/x" carrying the
// sequence number into an integer from 0 to 127 (PatchBayMapped), a wire that thins every
// address to 30 a second (PatchBayThinned, processor time and allocations only), the unfiltered
// wire with its listen port keeping no current state (PatchBayStateless, the bay as it was before
// listen ports kept the last value of every address, which the Patcher and OSCQuery read too; processor time and allocations only), and
// Plain: the forwarding thread's processor time per datagram received and
// its allocations (operator new, counted over the whole process while only it runs) at 20,000
// datagrams per second, and the median latency of a "/player" bundle sent alone.
//
// UDP across TCP and back: a PatchBay whose UDP listen port is wired to a TCP send box, which
// connects to a TCP listen box of the same bay, wired to a UDP send port (PatchBay, framing with the
// size prefix), against Plain, one thread doing the same with poll(): a datagram read from the UDP
// socket is framed and written to a TCP connection, and every frame read from the other end of
// that connection is sent on as a datagram. Throughput and median latency, and the processor time
// of the idle path.
//
// Throughput and latency are measured in interleaved rounds, each forwarder started afresh in
// each round and the order turned round by round, so that all of them meet the same load and the
// same placement of threads on processors (a wake-up across processors costs some 70 us in a
// virtual machine, and decides a round's median by itself). A table of ratios against the peers
// follows the benchmark output: per round against the peer of the same round, then the median of
// the rounds; the "Goals, this run" lines close it.
#include "forwarding/PatchBay.h"
#include "network/OscBundle.h"
#include "network/OscStreamFraming.h"
#include "network/UDPSocket.h"

#include "LoopbackSocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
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

#include "AllocationCount.h"

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr size_t datagramSize = 176;

    // ---------------------------------------------------------------- sockets of the driver

    /** A socket bound on 127.0.0.1; a receive buffer of 0 keeps the system's default size. */
    int makeSocket (std::uint16_t port = 0, int receiveBuffer = 4 << 20)
    {
        std::uint16_t bound = 0;
        const int handle = TestSupport::bindDatagramSocket (htonl (INADDR_LOOPBACK), port, bound);
        if (receiveBuffer > 0)
            setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof (receiveBuffer));
        return handle;
    }

    std::uint16_t boundPort (int handle)
    {
        sockaddr_in local {};
        socklen_t length = sizeof (local);
        getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length);
        return ntohs (local.sin_port);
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

    /** Processor time of a thread so far, in seconds, from the scheduler's count. */
    double cpuSeconds (const std::string& schedstatPath)
    {
        std::ifstream file (schedstatPath);
        unsigned long long nanoseconds = 0;
        file >> nanoseconds;
        return static_cast<double> (nanoseconds) * 1e-9;
    }

    /** Processor time of all of a process's threads so far, in seconds. The scheduler counts in
        nanoseconds; utime + stime in /proc/PID/stat say the same in 10 ms ticks (see statSeconds),
        too coarse for a few seconds of light load. */
    double processCpuSeconds (pid_t pid)
    {
        double total = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/task", error))
            total += cpuSeconds (task.path().string() + "/schedstat");
        return total;
    }

    /** utime + stime of a process from /proc/PID/stat, in seconds. */
    double statSeconds (pid_t pid)
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        // The fields after the command name, which is in brackets and may hold spaces.
        std::istringstream fields (text.substr (text.rfind (')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int index = 3; fields >> field; ++index)
        {
            if (index == 14)
                utime = std::stoull (field);
            else if (index == 15)
            {
                stime = std::stoull (field);
                break;
            }
        }
        return static_cast<double> (utime + stime) / static_cast<double> (sysconf (_SC_CLK_TCK));
    }

    /** VmRSS of a process, in megabytes (2^20 bytes), or -1. */
    double residentMegabytes (pid_t pid)
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/status");
        for (std::string line; std::getline (file, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stod (line.substr (6)) / 1024.0;  // given in kB
        return -1.0;
    }

    /** The schedstat file of this process's thread with that system name, or empty. */
    std::string threadSchedstat (const std::string& name)
    {
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
            {
                std::ifstream comm (task.path().string() + "/comm");
                std::string taskName;
                std::getline (comm, taskName);
                if (taskName == name)
                    return task.path().string() + "/schedstat";
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return {};
    }

    // ---------------------------------------------------------------- the forwarders

    class Forwarder
    {
    public:
        virtual ~Forwarder() = default;
        /** Where the driver sends to, one port per listen port. */
        const std::vector<std::uint16_t>& listenPorts() const { return ports; }
        /** Processor time the forwarder has used so far, in seconds. */
        virtual double cpuTime() const = 0;

    protected:
        std::vector<std::uint16_t> ports;
    };

    /** Makes a forwarder with this many listen ports, every one of them forwarding to each of the
        destinations. */
    using Factory = std::function<std::unique_ptr<Forwarder> (int listens, const std::vector<std::uint16_t>& destinations)>;

    class PatchBayForwarder : public Forwarder
    {
    public:
        /** route: every wire is routed so (none: forwards everything); recording: every listen
            port also records to a capture file in a temporary folder; keepingState: the listen
            ports keep the last value of every address, as they do unless told not to. */
        PatchBayForwarder (int listens, const std::vector<std::uint16_t>& destinations, bool counting,
                           const WireFilter::Route& route = {}, bool recording = false, bool keepingState = true)
        {
            bay.setCountingTraffic (counting);
            bay.setKeepingState (keepingState);
            std::vector<PatchBay::Id> sends;
            for (const auto destination : destinations)
                sends.push_back (bay.addSendPort ("destination", "127.0.0.1", destination));
            for (int i = 0; i < listens; ++i)
            {
                const auto listen = bay.addListenPort ("listen", 0);
                ports.push_back (bay.getListenPort (listen)->boundPort);
                for (const auto send : sends)
                    bay.setWireRoute (bay.addWire (listen, send), route);
                if (recording)
                {
                    juce::String error;
                    if (! bay.startRecording (listen, recordings.getFile().getChildFile ("listen" + juce::String (i) + ".pcap"), error))
                        std::fprintf (stderr, "cannot record: %s\n", error.toRawUTF8());
                    recorded.push_back (listen);
                }
            }
            schedstat = threadSchedstat ("VARDEN OSC Thre");
        }

        ~PatchBayForwarder() override
        {
            for (const auto listen : recorded)
                if (const auto* recording = bay.getRecording (listen))
                {
                    const auto dropped = recording->getDropped();
                    bay.stopRecording (listen);
                    std::printf ("  (the recording dropped %llu datagrams while its writer was behind)\n",
                                 static_cast<unsigned long long> (dropped));
                }
        }

        double cpuTime() const override { return cpuSeconds (schedstat); }

    private:
        juce::TemporaryFile recordings;
        struct Folder
        {
            explicit Folder (const juce::File& folder_) : folder (folder_) { folder.createDirectory(); }
            ~Folder() { folder.deleteRecursively(); }
            juce::File folder;
        } folder { recordings.getFile() };
        PatchBay bay;
        std::vector<PatchBay::Id> recorded;
        std::string schedstat;
    };

    /** A forwarding loop in a thread of this process, named so its processor time can be read. */
    class LoopForwarder : public Forwarder
    {
    public:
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
            ports.push_back (listen.getBoundPort());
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

    /** The limit: receive, send to every destination, nothing else. One listen port waits in a
        blocking receive; several are waited on together with poll(), each readable one then
        giving one datagram. */
    class PlainForwarder : public LoopForwarder
    {
    public:
        PlainForwarder (int listens, const std::vector<std::uint16_t>& destinations)
        {
            for (int i = 0; i < listens; ++i)
            {
                const int in = makeSocket (0, 0);  // the default queue, as the other forwarders have
                timeval timeout { 0, 100000 };     // to notice the stop request
                setsockopt (in, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
                ins.push_back (in);
                ports.push_back (boundPort (in));
            }
            for (const auto destination : destinations)
            {
                const int out = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const auto to = loopback (destination);
                connect (out, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
                outs.push_back (out);
            }
            if (listens == 1)
                start ("plain forwarder", [this]
                {
                    char buffer[16384];
                    while (! stop.load())
                    {
                        const auto received = recv (ins[0], buffer, sizeof (buffer), 0);
                        if (received > 0)
                            for (const int out : outs)
                                send (out, buffer, static_cast<size_t> (received), 0);
                    }
                });
            else
                start ("plain forwarder", [this]
                {
                    char buffer[16384];
                    std::vector<pollfd> waiting;
                    for (const int in : ins)
                        waiting.push_back ({ in, POLLIN, 0 });
                    while (! stop.load())
                    {
                        if (poll (waiting.data(), waiting.size(), 100) <= 0)
                            continue;
                        for (const auto& entry : waiting)
                        {
                            if ((entry.revents & POLLIN) == 0)
                                continue;
                            const auto received = recv (entry.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
                            if (received > 0)
                                for (const int out : outs)
                                    send (out, buffer, static_cast<size_t> (received), 0);
                        }
                    }
                });
        }
        ~PlainForwarder() override
        {
            finish();
            for (const int handle : ins)
                close (handle);
            for (const int handle : outs)
                close (handle);
        }

    private:
        std::vector<int> ins, outs;
    };

    /** UDP into a TCP send box, across a TCP connection to a TCP listen box of the same bay, and
        out as UDP again. */
    class PatchBayTcpForwarder : public Forwarder
    {
    public:
        PatchBayTcpForwarder (const std::vector<std::uint16_t>& destinations)
        {
            const auto in = bay.addListenPort ("udp in", 0);
            const auto tcpIn = bay.addListenPort ("tcp in", 0);
            bay.setListenTransport (tcpIn, PatchBay::Transport::tcp, PatchBay::Framing::sizePrefixed);
            const auto tcpOut = bay.addSendPort ("tcp out", "127.0.0.1", bay.getListenPort (tcpIn)->boundPort);
            bay.setSendTransport (tcpOut, PatchBay::Transport::tcp, PatchBay::Framing::sizePrefixed);
            bay.addWire (in, tcpOut);
            bay.addWire (tcpIn, bay.addSendPort ("destination", "127.0.0.1", destinations[0]));
            ports.push_back (bay.getListenPort (in)->boundPort);
            for (int attempt = 0; attempt < 1000 && ! bay.isConnected (tcpOut); ++attempt)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            schedstat = threadSchedstat ("VARDEN OSC Thre");
        }

        double cpuTime() const override { return cpuSeconds (schedstat); }

    private:
        PatchBay bay;
        std::string schedstat;
    };

    /** The same path as a plain loop: one thread waits on the UDP socket and the reading end of a
        TCP connection; a datagram is framed and written, a frame read is sent as a datagram. */
    class PlainTcpForwarder : public LoopForwarder
    {
    public:
        explicit PlainTcpForwarder (std::uint16_t destination)
        {
            in = makeSocket (0, 0);
            ports.push_back (boundPort (in));
            out = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const auto to = loopback (destination);
            connect (out, reinterpret_cast<const sockaddr*> (&to), sizeof (to));

            const int server = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto address = loopback (0);
            socklen_t length = sizeof (address);
            bind (server, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
            listen (server, 1);
            getsockname (server, reinterpret_cast<sockaddr*> (&address), &length);
            writing = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            connect (writing, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
            reading = accept (server, nullptr, nullptr);
            close (server);
            const int on = 1;
            setsockopt (writing, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
            setsockopt (reading, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));

            start ("plain tcp", [this]
            {
                using Framing = OscStreamFraming::Framing;
                std::vector<char> datagram (65536), framed (65536 + 4), stream (65536);
                OscStreamFraming::Decoder decoder (Framing::sizePrefixed);
                pollfd waiting[2] = { { in, POLLIN, 0 }, { reading, POLLIN, 0 } };
                while (! stop.load())
                {
                    if (poll (waiting, 2, 100) <= 0)
                        continue;
                    if ((waiting[0].revents & POLLIN) != 0)
                    {
                        const auto received = recv (in, datagram.data(), datagram.size(), MSG_DONTWAIT);
                        const int length = OscStreamFraming::encode (Framing::sizePrefixed, datagram.data(), static_cast<int> (received),
                                                                     framed.data(), static_cast<int> (framed.size()));
                        if (received >= 0 && length > 0)
                            send (writing, framed.data(), static_cast<size_t> (length), MSG_NOSIGNAL);
                    }
                    if ((waiting[1].revents & POLLIN) != 0)
                    {
                        const auto received = recv (reading, stream.data(), stream.size(), MSG_DONTWAIT);
                        if (received <= 0)
                            continue;
                        decoder.setInput (stream.data(), static_cast<int> (received));
                        const char* frame = nullptr;
                        int frameLength = 0;
                        while (decoder.next (frame, frameLength))
                            send (out, frame, static_cast<size_t> (frameLength), 0);
                    }
                }
            });
        }

        ~PlainTcpForwarder() override
        {
            finish();
            for (const int handle : { in, out, writing, reading })
                close (handle);
        }

    private:
        int in = -1, out = -1, writing = -1, reading = -1;
    };

    /** A program run as a process of its own, measured from outside. */
    class ProcessForwarder : public Forwarder
    {
    public:
        ~ProcessForwarder() override
        {
            if (pid <= 0)
                return;
            kill (pid, SIGTERM);
            // One that does not stop on SIGTERM within 2 s is killed, so that the run goes on.
            for (int waited = 0; waited < 200; ++waited)
            {
                if (waitpid (pid, nullptr, WNOHANG) == pid)
                    return;
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            std::fprintf (stderr, "%s did not stop on SIGTERM within 2 s: killed\n", program.c_str());
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        double cpuTime() const override { return processCpuSeconds (pid); }
        double statCpuTime() const { return statSeconds (pid); }
        double resident() const { return residentMegabytes (pid); }
        bool started() const { return pid > 0; }
        /** Whether the process has ended by itself. */
        bool ended()
        {
            if (pid <= 0)
                return true;
            if (waitpid (pid, nullptr, WNOHANG) != pid)
                return false;
            pid = -1;
            return true;
        }

    protected:
        /** Starts the program with standard output going to outputFile, and without DISPLAY in its
            environment, as on a machine with no display. */
        void spawn (const std::vector<std::string>& words, const std::string& outputFile, const std::string& setting = {})
        {
            std::vector<std::string> copies (words);
            std::vector<char*> argv;
            for (auto& word : copies)
                argv.push_back (word.data());
            argv.push_back (nullptr);
            std::vector<char*> environment;
            for (char** entry = environ; *entry != nullptr; ++entry)
                if (std::strncmp (*entry, "DISPLAY=", 8) != 0 && std::strncmp (*entry, "VARDEN_IO_URING=", 16) != 0)
                    environment.push_back (*entry);
            std::string extra (setting);
            if (! extra.empty())
                environment.push_back (extra.data());
            environment.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0)
                pid = -1;
            posix_spawn_file_actions_destroy (&actions);
            program = words[0];
        }

        pid_t pid = -1;
        std::string program;
    };

    class SocatForwarder : public ProcessForwarder
    {
    public:
        explicit SocatForwarder (std::uint16_t destination)
        {
            ports.push_back (TestSupport::freePort());
            spawn ({ "socat", "-u", "UDP-RECV:" + std::to_string (ports[0]) + ",bind=127.0.0.1",
                     "UDP-SENDTO:127.0.0.1:" + std::to_string (destination) },
                   "/dev/null");
        }
    };

    /** A folder for this run's patch files and logs, removed at the end. */
    const std::filesystem::path& scratchFolder()
    {
        static const std::filesystem::path folder = []
        {
            std::string name = (std::filesystem::temp_directory_path() / "bench_launcher.XXXXXX").string();
            return std::filesystem::path (mkdtemp (name.data()) != nullptr ? name : std::string ("/tmp"));
        }();
        return folder;
    }

    void removeScratchFolder()
    {
        std::error_code error;
        if (scratchFolder() != "/tmp")
            std::filesystem::remove_all (scratchFolder(), error);
    }

    /** The launcher itself, forwarding as a patch file says, with no window. */
    class HeadlessForwarder : public ProcessForwarder
    {
    public:
        /** listens listen ports on any free port (port 0). Wired in pairs, listen port i goes to
            destination i; otherwise every listen port goes to every destination. */
        HeadlessForwarder (int listens, const std::vector<std::uint16_t>& destinations, bool inPairs = false,
                           bool ioUring = false)
        {
            static int made = 0;
            const auto stem = scratchFolder() / ("headless" + std::to_string (++made));
            const auto patchFile = stem.string() + ".vardenpatch";
            const auto log = stem.string() + ".log";
            {
                std::ofstream patch (patchFile);
                patch << "<VARDENPatch version=\"1\">\n";
                for (int i = 0; i < listens; ++i)
                    patch << "  <ListenPort name=\"in " << i << "\" port=\"0\"/>\n";
                for (size_t i = 0; i < destinations.size(); ++i)
                    patch << "  <SendPort name=\"out " << i << "\" address=\"127.0.0.1\" port=\"" << destinations[i] << "\"/>\n";
                for (int i = 0; i < listens; ++i)
                    for (size_t j = 0; j < destinations.size(); ++j)
                        if (! inPairs || static_cast<size_t> (i) == j)
                            patch << "  <Wire listen=\"" << i << "\" send=\"" << j << "\"/>\n";
                patch << "</VARDENPatch>\n";
            }
            spawn ({ VARDEN_LAUNCHER_PATH, "--headless", "--patch", patchFile }, log, ioUring ? "VARDEN_IO_URING=1" : "");

            // It says which port each listen port got, in the patch's order, once all are wired.
            const auto deadline = Clock::now() + std::chrono::seconds (30);
            while (started() && Clock::now() < deadline && ! ended())
            {
                std::ifstream lines (log);
                std::vector<std::uint16_t> found;
                const std::string marker = "listening on UDP port ";
                for (std::string line; std::getline (lines, line);)
                    if (const auto at = line.find (marker); at != std::string::npos)
                        found.push_back (static_cast<std::uint16_t> (std::stoul (line.substr (at + marker.size()))));
                if (static_cast<int> (found.size()) == listens)
                {
                    ports = found;
                    break;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        }
    };

    class MinimalForwarder : public ProcessForwarder
    {
    public:
        explicit MinimalForwarder (std::uint16_t destination)
        {
            ports.push_back (TestSupport::freePort());
            spawn ({ MINIMAL_FORWARDER_PATH, std::to_string (ports[0]), std::to_string (destination) }, "/dev/null");
        }
    };

    // ---------------------------------------------------------------- the driver

    /** The sending and receiving side: a sender socket, the forwarder's listen ports as targets
        (sequence number n goes to target n modulo their count), and the destination sockets. */
    struct Driver
    {
        explicit Driver (int destinationCount = 1)
        {
            for (int i = 0; i < destinationCount; ++i)
                destinations.push_back (makeSocket());
        }

        ~Driver()
        {
            close (sender);
            for (const int handle : destinations)
                close (handle);
        }

        std::vector<std::uint16_t> destinationPorts() const
        {
            std::vector<std::uint16_t> ports;
            for (const int handle : destinations)
                ports.push_back (boundPort (handle));
            return ports;
        }

        void target (const std::vector<std::uint16_t>& ports)
        {
            targets.clear();
            for (const auto port : ports)
                targets.push_back (loopback (port));
        }

        const sockaddr_in& targetOf (std::uint32_t sequence) const { return targets[sequence % targets.size()]; }

        void sendTo (const sockaddr_in& to, std::uint32_t sequence, std::int64_t stamp = 0)
        {
            char bytes[datagramSize] = {};
            std::memcpy (bytes, &sequence, sizeof (sequence));
            std::memcpy (bytes + 8, &stamp, sizeof (stamp));
            sendto (sender, bytes, sizeof (bytes), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
        }

        void send (std::uint32_t sequence, std::int64_t stamp = 0) { sendTo (targetOf (sequence), sequence, stamp); }

        /** The next datagram's sequence number (and stamp) at a destination, or false after
            timeoutMs. */
        bool receive (int destination, int timeoutMs, std::uint32_t& sequence, std::int64_t* stamp = nullptr)
        {
            const int handle = destinations[static_cast<size_t> (destination)];
            if (! waitReadable (handle, timeoutMs))
                return false;
            const auto got = recv (handle, buffer, sizeof (buffer), 0);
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
                outgoingHeaders[i].msg_hdr.msg_name = const_cast<sockaddr_in*> (&targetOf (sequence));
                outgoingHeaders[i].msg_hdr.msg_namelen = sizeof (sockaddr_in);
            }
            const int sent = sendmmsg (sender, outgoingHeaders, static_cast<unsigned> (count), 0);
            return std::max (sent, 0);
        }

        /** Takes all that has come to a destination (at most a batch), without waiting. */
        int receiveBatch (int destination)
        {
            for (int i = 0; i < batch; ++i)
            {
                incomingPieces[i] = { incoming[i], sizeof (incoming[i]) };
                incomingHeaders[i] = {};
                incomingHeaders[i].msg_hdr.msg_iov = &incomingPieces[i];
                incomingHeaders[i].msg_hdr.msg_iovlen = 1;
            }
            return std::max (recvmmsg (destinations[static_cast<size_t> (destination)], incomingHeaders, batch, MSG_DONTWAIT, nullptr), 0);
        }

        /** Sends probes to each target until one comes through at every destination: the
            forwarder is up and wired. */
        bool warmUp()
        {
            if (targets.empty())
                return false;
            for (const auto& to : targets)
            {
                bool through = false;
                for (int attempt = 0; attempt < 100 && ! through; ++attempt)
                {
                    sendTo (to, 0xffffffffu);
                    through = true;
                    std::uint32_t sequence = 0;
                    for (size_t d = 0; d < destinations.size() && through; ++d)
                        through = receive (static_cast<int> (d), 50, sequence);
                }
                if (! through)
                    return false;
            }
            drain();
            return true;
        }

        /** Takes whatever is still on its way to the destinations. */
        void drain()
        {
            std::uint32_t sequence = 0;
            for (size_t d = 0; d < destinations.size(); ++d)
                while (receive (static_cast<int> (d), 20, sequence)) {}
        }

        int sender = makeSocket();
        std::vector<int> destinations;
        std::vector<sockaddr_in> targets;
        char buffer[65536] = {};

        static constexpr int batch = 64;
        char outgoing[batch][datagramSize] = {};
        char incoming[batch][2048] = {};
        iovec outgoingPieces[batch] {}, incomingPieces[batch] {};
        mmsghdr outgoingHeaders[batch] {}, incomingHeaders[batch] {};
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

    // ---------------------------------------------------------------- shapes and forwarders

    struct Shape
    {
        const char* benchmarkName;  // "FanOut" in "FanOutThroughput/PatchBay/round:1"
        const char* figurePrefix;   // "fan-out " in "fan-out median_us"
        int listens;
        int destinations;
        std::uint32_t throughputDatagrams;  // per throughput measurement
    };

    const Shape oneToOne { "", "", 1, 1, 100000 };
    // Each datagram costs 8 sends, so fewer make a measurement of about the same length.
    const Shape fanOut { "FanOut", "fan-out ", 1, 8, 30000 };
    const Shape fanIn { "FanIn", "fan-in ", 8, 1, 100000 };
    const Shape headless { "Headless", "headless ", 1, 1, 0 };
    const Shape routed { "Routed", "filtered ", 1, 1, 0 };
    const Shape tcp { "Tcp", "tcp ", 1, 1, 100000 };

    using ForwarderList = std::vector<std::pair<std::string, Factory>>;

    const ForwarderList& oneToOneForwarders()
    {
        static const ForwarderList list {
            { "PatchBay", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PatchBayForwarder> (l, d, true); } },
            { "PatchBayUncounted", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PatchBayForwarder> (l, d, false); } },
            { "PatchBayRecording", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PatchBayForwarder> (l, d, true, WireFilter::Route {}, true); } },
            { "SpinLoop", [] (int, const std::vector<std::uint16_t>& d) { return std::make_unique<SpinLoopForwarder> (d[0]); } },
            { "socat", [] (int, const std::vector<std::uint16_t>& d) { return std::make_unique<SocatForwarder> (d[0]); } },
            { "Plain", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PlainForwarder> (l, d); } },
        };
        return list;
    }

    /** Fan-out and fan-in: the engine against the plain loop written for the same shape. */
    const ForwarderList& fanForwarders()
    {
        static const ForwarderList list {
            { "PatchBay", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PatchBayForwarder> (l, d, true); } },
            { "Plain", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PlainForwarder> (l, d); } },
        };
        return list;
    }

    /** UDP across TCP and back: the engine against the plain loop with the same framing. */
    const ForwarderList& tcpForwarders()
    {
        static const ForwarderList list {
            { "PatchBay", [] (int, const std::vector<std::uint16_t>& d) { return std::make_unique<PatchBayTcpForwarder> (d); } },
            { "Plain", [] (int, const std::vector<std::uint16_t>& d) { return std::make_unique<PlainTcpForwarder> (d[0]); } },
        };
        return list;
    }

    const ForwarderList& processForwarders()
    {
        static const ForwarderList list {
            { "Headless", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<HeadlessForwarder> (l, d); } },
            { "Minimal", [] (int, const std::vector<std::uint16_t>& d) { return std::make_unique<MinimalForwarder> (d[0]); } },
            // The forwarding thread waiting in an io_uring, reading the port itself.
            { "HeadlessIoUring", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<HeadlessForwarder> (l, d, false, true); } },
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

    /** Starts a forwarder between a fresh driver's sockets and waits until it forwards. */
    std::unique_ptr<Forwarder> startForwarder (benchmark::State& state, Driver& driver, const Shape& shape, const Factory& make)
    {
        auto forwarder = make (shape.listens, driver.destinationPorts());
        driver.target (forwarder->listenPorts());
        if (! driver.warmUp())
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return nullptr;
        }
        return forwarder;
    }

    // ---------------------------------------------------------------- the figures

    void throughput (benchmark::State& state, Shape shape, const std::string& name, const Factory& make, int round)
    {
        Driver driver (shape.destinations);
        const auto forwarder = startForwarder (state, driver, shape, make);
        if (forwarder == nullptr)
            return;

        const std::int64_t count = shape.throughputDatagrams;
        constexpr std::int64_t window = 64;
        const int destinationCount = shape.destinations;
        // Both kinds of forwarder send each datagram to the destinations in order, so the last
        // one gets it last: the driver waits there, then takes what every destination has.
        const int last = destinationCount - 1;
        std::int64_t lost = 0;
        double seconds = 0;
        const double cpuBefore = forwarder->cpuTime();
        for (auto _ : state)
        {
            const auto start = Clock::now();
            std::int64_t sent = 0, arrived = 0;
            std::vector<std::int64_t> got (static_cast<size_t> (destinationCount), 0);
            while (arrived + lost < count)
            {
                const auto room = std::min (window - (sent - arrived - lost), count - sent);
                if (room > 0)
                    sent += driver.sendBatch (static_cast<std::uint32_t> (sent), static_cast<int> (room));
                if (waitReadable (driver.destinations[static_cast<size_t> (last)], 1000))
                {
                    for (int d = 0; d < destinationCount; ++d)
                        got[static_cast<size_t> (d)] += driver.receiveBatch (d);
                    // A datagram has arrived once every destination has it.
                    arrived = *std::min_element (got.begin(), got.end()) - lost;
                }
                else
                {
                    // Give up on what is in flight.
                    lost = sent - arrived;
                    for (auto& each : got)
                        each = sent;
                    arrived = sent - lost;
                }
            }
            seconds += std::chrono::duration<double> (Clock::now() - start).count();
        }
        const double datagrams = static_cast<double> (count) * static_cast<double> (state.iterations());
        record (state, shape.figurePrefix + std::string ("datagrams_per_s"), name, datagrams / seconds, round);
        record (state, shape.figurePrefix + std::string ("cpu_us_per_datagram"), name,
                (forwarder->cpuTime() - cpuBefore) * 1e6 / datagrams, round);
        state.counters["lost"] = static_cast<double> (lost);
    }

    void latency (benchmark::State& state, Shape shape, const std::string& name, const Factory& make, int round)
    {
        Driver driver (shape.destinations);
        const auto forwarder = startForwarder (state, driver, shape, make);
        if (forwarder == nullptr)
            return;

        // With several destinations, latency is send to arrival at the last of them: the last
        // in wiring order, which the forwarder sends to last.
        const int last = shape.destinations - 1;
        std::vector<double> microseconds;
        for (auto _ : state)
        {
            for (std::uint32_t i = 0; i < 10000; ++i)
            {
                driver.send (i, nowNanoseconds());
                std::uint32_t sequence = 0;
                std::int64_t stamp = 0;
                if (! driver.receive (last, 1000, sequence, &stamp) || sequence != i)
                    continue;
                auto arrival = nowNanoseconds();
                bool everywhere = true;
                for (int d = 0; d < last; ++d)
                {
                    // Should another destination get it later still, that arrival is the one.
                    const bool already = waitReadable (driver.destinations[static_cast<size_t> (d)], 0);
                    std::uint32_t other = 0;
                    everywhere = driver.receive (d, 1000, other) && other == i && everywhere;
                    if (! already)
                        arrival = nowNanoseconds();
                }
                if (everywhere)
                    microseconds.push_back (static_cast<double> (arrival - stamp) * 1e-3);
            }
        }
        std::sort (microseconds.begin(), microseconds.end());
        if (microseconds.empty())
            return;
        record (state, shape.figurePrefix + std::string ("median_us"), name, microseconds[microseconds.size() / 2], round);
        record (state, shape.figurePrefix + std::string ("p99_us"), name, microseconds[microseconds.size() * 99 / 100], round);
    }

    /** Sends total datagrams at 20,000 per second, in bursts of 20 every millisecond, while
        another thread takes them at the destination; returns how many arrived. */
    std::uint32_t sendAtTwentyThousandPerSecond (Driver& driver, std::uint32_t total, std::uint32_t* outOfOrder = nullptr)
    {
        std::uint32_t arrived = 0, gaps = 0;  // a gap counts as one out-of-order arrival
        std::atomic<bool> sending { true };
        std::thread receiver ([&]
        {
            std::uint32_t expected = 0, sequence = 0;
            while (driver.receive (0, sending.load() ? 1000 : 300, sequence))
            {
                if (sequence != expected)
                    ++gaps;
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
        if (outOfOrder != nullptr)
            *outOfOrder = gaps;
        return arrived;
    }

    /** The forwarder process's processor time per datagram forwarded at a steady 20,000 a second. */
    void cpuAtTwentyThousandPerSecond (benchmark::State& state, Shape shape, const std::string& name, const Factory& make,
                                       int round)
    {
        Driver driver;
        const auto forwarder = startForwarder (state, driver, shape, make);
        if (forwarder == nullptr)
            return;
        const auto& process = dynamic_cast<const ProcessForwarder&> (*forwarder);

        constexpr std::uint32_t total = 60000;  // 3 s
        std::uint32_t arrived = 0;
        double cpu = 0, statCpu = 0;
        for (auto _ : state)
        {
            const double before = process.cpuTime();
            const double statBefore = process.statCpuTime();
            arrived = sendAtTwentyThousandPerSecond (driver, total);
            cpu = process.cpuTime() - before;
            statCpu = process.statCpuTime() - statBefore;
        }
        if (arrived == 0)
        {
            state.SkipWithError ("nothing arrived");
            return;
        }
        record (state, shape.figurePrefix + std::string ("cpu_us_per_datagram"), name, cpu * 1e6 / arrived, round);
        state.counters["stat_cpu_us_per_datagram"] = statCpu * 1e6 / arrived;  // in 10 ms ticks
        state.counters["lost"] = total - arrived;
    }

    void idleProcessorTime (benchmark::State& state, const std::string& name, const Factory& make)
    {
        Driver driver;
        const auto forwarder = startForwarder (state, driver, oneToOne, make);
        if (forwarder == nullptr)
            return;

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
        const auto forwarder = startForwarder (state, driver, oneToOne, make);
        if (forwarder == nullptr)
            return;

        constexpr std::uint32_t total = 200000;  // 10 s at 20,000 per second
        std::uint32_t arrived = 0, outOfOrder = 0;
        for (auto _ : state)
            arrived = sendAtTwentyThousandPerSecond (driver, total, &outOfOrder);
        record (state, "lost_at_20k_per_s", name, total - arrived);
        state.counters["out_of_order"] = outOfOrder;
        // Where the losses happened: the forwarder's listen queue or the destination's.
        state.counters["dropped_listen"] = static_cast<double> (droppedAt (forwarder->listenPorts()[0]));
        state.counters["dropped_destination"] = static_cast<double> (droppedAt (boundPort (driver.destinations[0])));
    }

    /** The headless launcher's resident memory with 8 listen ports, each wired to a send port of
        its own, once each has carried some traffic. */
    void headlessResidentMemory (benchmark::State& state)
    {
        constexpr int listens = 8;
        Driver driver;
        HeadlessForwarder forwarder (listens, std::vector<std::uint16_t> (listens, driver.destinationPorts()[0]), true);
        driver.target (forwarder.listenPorts());
        if (forwarder.listenPorts().size() != listens || ! driver.warmUp())
        {
            state.SkipWithError ("the headless launcher forwards nothing");
            return;
        }
        double megabytes = 0;
        for (auto _ : state)
        {
            // 1,000 datagrams through each port, round-robin, a batch at a time.
            for (std::uint32_t sent = 0; sent < listens * 1000;)
            {
                const int went = driver.sendBatch (sent, Driver::batch);
                if (went <= 0)
                    break;
                sent += static_cast<std::uint32_t> (went);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                driver.receiveBatch (0);
            }
            driver.drain();
            megabytes = forwarder.resident();
        }
        record (state, "headless_resident_MB_8_ports", "Headless", megabytes);
    }

    /** 1,000 listen ports, each wired to a send port of its own, with no traffic: the headless
        launcher's processor time over 10 s and its resident memory. */
    void thousandIdleListenBoxes (benchmark::State& state)
    {
        constexpr int listens = 1000;
        Driver driver;
        HeadlessForwarder forwarder (listens, std::vector<std::uint16_t> (listens, driver.destinationPorts()[0]), true);
        driver.target (forwarder.listenPorts());
        // One datagram through every port first: each is listening and wired.
        if (forwarder.listenPorts().size() != listens || ! driver.warmUp())
        {
            state.SkipWithError ("the headless launcher does not forward on all 1,000 ports");
            return;
        }
        std::this_thread::sleep_for (std::chrono::seconds (1));
        double percent = 0;
        for (auto _ : state)
        {
            const double before = forwarder.cpuTime();
            const auto start = Clock::now();
            std::this_thread::sleep_for (std::chrono::seconds (10));
            const double wall = std::chrono::duration<double> (Clock::now() - start).count();
            percent = 100.0 * (forwarder.cpuTime() - before) / wall;
        }
        record (state, "idle_1000_cpu_percent", "Headless", percent);
        // The launcher inherits it: 1,000 listen and 1,000 send sockets need more than 2,000.
        rlimit descriptors {};
        getrlimit (RLIMIT_NOFILE, &descriptors);
        state.counters["descriptor_limit"] = static_cast<double> (descriptors.rlim_cur);
        record (state, "idle_1000_resident_MB", "Headless", forwarder.resident());
    }

    // ---------------------------------------------------------------- a wire routed by address

    /** A tick of the game's traffic: the "/player" bundle, then "/entity0" to "/entity7", each
        five one-float messages, made with our OSC library as the game makes them. */
    std::vector<std::string> gameTick()
    {
        std::vector<std::string> tick;
        const char* const suffixes[] = { "/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b" };
        for (int entity = -1; entity < 8; ++entity)
        {
            const auto prefix = entity < 0 ? std::string ("/player") : "/entity" + std::to_string (entity);
            OSC::Bundle bundle;
            for (const auto* suffix : suffixes)
            {
                auto* message = new OSC::Message();
                message->setAddress (prefix + suffix);
                message->addFloat (0.5f);
                bundle.addMessage (message, true);
            }
            const int size = bundle.getSize();
            tick.emplace_back (bundle.getData(), static_cast<size_t> (size));
        }
        return tick;
    }

    const char* const filteredAddress = "/player/position/x";
    // The "/player" bundle's first argument, that of "/player/position/x": after the bundle's 16
    // bytes, the element size, the padded address and ",f" with its padding. A filtered wire
    // leaves that message first too, so the sequence number sits there either way.
    constexpr size_t sequenceOffset = 16 + 4 + 20 + 4;

    void putSequence (std::string& bundle, std::uint32_t sequence)
    {
        const std::uint32_t bigEndian = htonl (sequence);
        std::memcpy (bundle.data() + sequenceOffset, &bigEndian, 4);
    }

    bool readSequence (const char* bytes, ssize_t length, std::uint32_t& sequence)
    {
        if (length < static_cast<ssize_t> (sequenceOffset + 4))
            return false;
        std::uint32_t bigEndian = 0;
        std::memcpy (&bigEndian, bytes + sequenceOffset, 4);
        sequence = ntohl (bigEndian);
        return true;
    }

    const ForwarderList& routedForwarders()
    {
        static const ForwarderList list {
            { "PatchBayFiltered", [] (int l, const std::vector<std::uint16_t>& d)
              {
                  WireFilter::Route route;
                  route.patterns.add (filteredAddress);
                  return std::make_unique<PatchBayForwarder> (l, d, true, route);
              } },
            { "PatchBayMapped", [] (int l, const std::vector<std::uint16_t>& d)
              {
                  // Every position to a MIDI-like integer, but the one that carries the sequence number.
                  WireFilter::Route route;
                  for (const char* pattern : { "/entity*/position/?", "/player/position/y" })
                  {
                      ValueMaps::Map map;
                      map.pattern = pattern;
                      map.from = "0 1";
                      map.to = "0 127";
                      map.clip = "both";
                      map.type = "i";
                      route.maps.push_back (map);
                  }
                  return std::make_unique<PatchBayForwarder> (l, d, true, route);
              } },
            { "PatchBayUnfiltered", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PatchBayForwarder> (l, d, true); } },
            { "Plain", [] (int l, const std::vector<std::uint16_t>& d) { return std::make_unique<PlainForwarder> (l, d); } },
        };
        return list;
    }

    /** For processor time only: the routed forwarders and a wire that thins every address of the
        game's mix to 30 a second, whose held values go from the forwarding thread's timers (its
        latency is that of the thinning, not of forwarding). */
    const ForwarderList& routedCpuForwarders()
    {
        static const ForwarderList list = []
        {
            auto made = routedForwarders();
            made.insert (made.begin() + 2, { "PatchBayThinned", [] (int l, const std::vector<std::uint16_t>& d)
            {
                WireFilter::Route route;
                for (const char* pattern : { "/player/*/?", "/entity*/*/?" })
                {
                    ValueMaps::Map thin;
                    thin.kind = ValueMaps::Map::Kind::thin;
                    thin.pattern = pattern;
                    thin.rate = "30";
                    route.maps.push_back (thin);
                }
                return std::make_unique<PatchBayForwarder> (l, d, true, route);
            } });
            made.insert (made.begin() + 3, { "PatchBayStateless", [] (int l, const std::vector<std::uint16_t>& d)
            {
                return std::make_unique<PatchBayForwarder> (l, d, true, WireFilter::Route(), false, false);
            } });
            return made;
        }();
        return list;
    }

    /** A destination socket, a sender and the forwarder between them, forwarding "/player"
        bundles once the constructor returns (valid() says whether it does). */
    struct RoutedRig
    {
        explicit RoutedRig (const Factory& make)
            : destination (makeSocket()), sender (makeSocket()), tick (gameTick())
        {
            forwarder = make (1, { boundPort (destination) });
            to = loopback (forwarder->listenPorts()[0]);
            char buffer[2048];
            for (std::uint32_t attempt = 0; attempt < 200 && ! forwarding; ++attempt)
            {
                send (tick[0], attempt);
                forwarding = waitReadable (destination, 10) && recv (destination, buffer, sizeof (buffer), 0) > 0;
            }
            while (waitReadable (destination, 50))
                recv (destination, buffer, sizeof (buffer), 0);
        }
        ~RoutedRig()
        {
            forwarder.reset();
            close (destination);
            close (sender);
        }

        void send (std::string& datagram, std::uint32_t sequence)
        {
            putSequence (datagram, sequence);
            sendto (sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
        }

        int destination, sender;
        std::vector<std::string> tick;
        std::unique_ptr<Forwarder> forwarder;
        sockaddr_in to {};
        bool forwarding = false;
    };

    /** Send to arrival of a "/player" bundle sent alone, one in flight. */
    void routedLatency (benchmark::State& state, Shape, const std::string& name, const Factory& make, int round)
    {
        RoutedRig rig (make);
        if (! rig.forwarding)
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return;
        }
        std::vector<double> microseconds;
        char buffer[2048];
        for (auto _ : state)
        {
            for (std::uint32_t i = 0; i < 5000; ++i)
            {
                const auto sent = nowNanoseconds();
                rig.send (rig.tick[0], i);
                if (! waitReadable (rig.destination, 1000))
                    continue;
                const auto length = recv (rig.destination, buffer, sizeof (buffer), 0);
                const auto arrival = nowNanoseconds();
                std::uint32_t sequence = 0;
                if (readSequence (buffer, length, sequence) && sequence == i)
                    microseconds.push_back (static_cast<double> (arrival - sent) * 1e-3);
            }
        }
        if (microseconds.empty())
            return;
        std::sort (microseconds.begin(), microseconds.end());
        record (state, "filtered median_us", name, microseconds[microseconds.size() / 2], round);
    }

    /** The game's mix at 20,000 datagrams per second for 2 s, in bursts of 18 (two ticks) every
        0.9 ms: the forwarder's processor time and the process's allocations per datagram sent to
        it. This thread alone drives and drains, and allocates nothing while it does. */
    void routedCpu (benchmark::State& state, Shape, const std::string& name, const Factory& make, int round)
    {
        RoutedRig rig (make);
        if (! rig.forwarding)
        {
            state.SkipWithError ("the forwarder forwards nothing");
            return;
        }
        constexpr std::uint32_t total = 40000;
        char buffer[2048];
        std::uint32_t sent = 0, arrived = 0;
        double cpu = 0;
        std::uint64_t allocations = 0;
        for (auto _ : state)
        {
            const double cpuBefore = rig.forwarder->cpuTime();
            const auto allocationsBefore = allocationCount.load();
            const auto start = Clock::now();
            while (sent < total)
            {
                for (int i = 0; i < 18; ++i, ++sent)
                    rig.send (rig.tick[sent % rig.tick.size()], sent);
                std::this_thread::sleep_until (start + std::chrono::microseconds (sent * 50));
                while (recv (rig.destination, buffer, sizeof (buffer), MSG_DONTWAIT) > 0)
                    ++arrived;
            }
            while (waitReadable (rig.destination, 200))
                if (recv (rig.destination, buffer, sizeof (buffer), 0) > 0)
                    ++arrived;
            allocations = allocationCount.load() - allocationsBefore;
            cpu = rig.forwarder->cpuTime() - cpuBefore;
        }
        record (state, "filtered cpu_us_per_datagram", name, cpu * 1e6 / total, round);
        record (state, "filtered allocations_per_datagram", name, static_cast<double> (allocations) / total, round);
        state.counters["arrived"] = arrived;
    }

    // ---------------------------------------------------------------- the report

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
        std::printf ("\nRatios, this run (PatchBay, or the headless launcher, against each peer; the median of the\n"
                     "rounds' ratios, each round against the peer of the same round, rounds in brackets):\n");
        const std::pair<std::string, bool> kinds[] = {
            { "datagrams_per_s", true }, { "cpu_us_per_datagram", false }, { "median_us", false }, { "p99_us", false } };
        std::vector<std::pair<std::string, bool>> figures;
        for (const auto& shape : { oneToOne, fanOut, fanIn, headless, tcp })
            for (const auto& [kind, higherIsBetter] : kinds)
                figures.push_back ({ shape.figurePrefix + kind, higherIsBetter });
        figures.push_back ({ "filtered cpu_us_per_datagram", false });
        figures.push_back ({ "filtered median_us", false });
        figures.push_back ({ "idle_cpu_percent", false });
        figures.push_back ({ "lost_at_20k_per_s", false });
        for (const auto& [figure, higherIsBetter] : figures)
        {
            const std::string subject = results[figure].count ("PatchBay") != 0           ? "PatchBay"
                                      : results[figure].count ("PatchBayFiltered") != 0 ? "PatchBayFiltered"
                                                                                        : "Headless";
            if (results[figure].count (subject) == 0)
                continue;
            std::printf ("  %s %s\n", figure.c_str(), higherIsBetter ? "[higher is better]" : "[lower is better]");
            std::printf ("    %-20s %12.3f\n", subject.c_str(), figureOf (figure, subject));
            for (const auto& [peer, values] : results[figure])
            {
                if (peer == subject)
                    continue;
                std::string perRound;
                const double ratio = ratioOf (figure, subject, peer, &perRound);
                if (perRound.empty())  // the peer's figure is 0: no ratio
                    std::printf ("    %-20s %12.3f\n", peer.c_str(), figureOf (figure, peer));
                else
                    std::printf ("    %-20s %12.3f   %s x%.2f (%s)\n", peer.c_str(), figureOf (figure, peer), subject.c_str(),
                                 ratio, perRound.c_str());
            }
        }

        // The goals, against the peers of this run.
        const auto goal = [] (const char* label, const char* format, double value, const char* target)
        {
            char number[32];
            std::snprintf (number, sizeof (number), format, value);
            std::printf ("  %-42s%s  (goal %s)\n", label, number, target);
        };
        std::printf ("\nGoals, this run:\n");
        goal ("median latency / Plain", "%.3f", ratioOf ("median_us", "PatchBay", "Plain"), "<= 1.10");
        goal ("median latency / socat", "%.3f", ratioOf ("median_us", "PatchBay", "socat"), "< 1.00");
        goal ("throughput / Plain", "%.3f", ratioOf ("datagrams_per_s", "PatchBay", "Plain"), ">= 0.95");
        goal ("fan-out median latency / Plain", "%.3f", ratioOf ("fan-out median_us", "PatchBay", "Plain"), "<= 1.10");
        goal ("fan-out throughput / Plain", "%.3f", ratioOf ("fan-out datagrams_per_s", "PatchBay", "Plain"), ">= 0.95");
        goal ("fan-in median latency / Plain", "%.3f", ratioOf ("fan-in median_us", "PatchBay", "Plain"), "<= 1.10");
        goal ("fan-in throughput / Plain", "%.3f", ratioOf ("fan-in datagrams_per_s", "PatchBay", "Plain"), ">= 0.95");
        goal ("headless median latency / Minimal", "%.3f", ratioOf ("headless median_us", "Headless", "Minimal"), "<= 1.05");
        goal ("headless cpu per datagram / Minimal", "%.3f", ratioOf ("headless cpu_us_per_datagram", "Headless", "Minimal"),
              "<= 1.05");
        goal ("headless resident MB, 8 wired ports", "%.1f", figureOf ("headless_resident_MB_8_ports", "Headless"), "< 15");
        goal ("idle per wired port, % of a core", "%.3f", figureOf ("idle_cpu_percent", "PatchBay"), "< 0.1");
        goal ("1000 idle listen boxes cpu percent", "%.3f", figureOf ("idle_1000_cpu_percent", "Headless"), "< 1");
        goal ("1000 idle listen boxes resident MB", "%.1f", figureOf ("idle_1000_resident_MB", "Headless"), "< 40");
        goal ("lost at 20,000 per second", "%.0f", figureOf ("lost_at_20k_per_s", "PatchBay"), "0");
        goal ("counters: throughput with/without", "%.3f", ratioOf ("datagrams_per_s", "PatchBay", "PatchBayUncounted"), ">= 0.95");
        goal ("counters: median with/without", "%.3f", ratioOf ("median_us", "PatchBay", "PatchBayUncounted"), "<= 1.05");
        goal ("filtered cpu per datagram / unfiltered", "%.3f",
              ratioOf ("filtered cpu_us_per_datagram", "PatchBayFiltered", "PatchBayUnfiltered"), "<= 1.20");
        goal ("filtered median latency / Plain", "%.3f", ratioOf ("filtered median_us", "PatchBayFiltered", "Plain"), "<= 1.15");
        goal ("filtered allocations per datagram", "%.4f", figureOf ("filtered allocations_per_datagram", "PatchBayFiltered"), "0");
        goal ("mapped cpu per datagram / unfiltered", "%.3f",
              ratioOf ("filtered cpu_us_per_datagram", "PatchBayMapped", "PatchBayUnfiltered"), "<= 1.30");
        goal ("mapped median latency / unfiltered", "%.3f", ratioOf ("filtered median_us", "PatchBayMapped", "PatchBayUnfiltered"),
              "<= 1.15");
        goal ("mapped allocations per datagram", "%.4f", figureOf ("filtered allocations_per_datagram", "PatchBayMapped"), "0");
        goal ("thinned cpu per datagram / unfiltered", "%.3f",
              ratioOf ("filtered cpu_us_per_datagram", "PatchBayThinned", "PatchBayUnfiltered"), "<= 1.00");
        goal ("thinned allocations per datagram", "%.4f", figureOf ("filtered allocations_per_datagram", "PatchBayThinned"), "0");
        goal ("state kept: cpu per datagram / not kept", "%.3f",
              ratioOf ("filtered cpu_us_per_datagram", "PatchBayUnfiltered", "PatchBayStateless"), "<= 1.05");
        goal ("state kept: allocations per datagram", "%.4f", figureOf ("filtered allocations_per_datagram", "PatchBayUnfiltered"), "0");
        goal ("recording: throughput with/without", "%.3f", ratioOf ("datagrams_per_s", "PatchBayRecording", "PatchBay"), ">= 0.95");
        goal ("recording: median with/without", "%.3f", ratioOf ("median_us", "PatchBayRecording", "PatchBay"), "<= 1.05");
        goal ("tcp median latency / Plain", "%.3f", ratioOf ("tcp median_us", "PatchBay", "Plain"), "<= 1.15");
        goal ("tcp throughput / Plain", "%.3f", ratioOf ("tcp datagrams_per_s", "PatchBay", "Plain"), ">= 0.9");
        goal ("idle tcp path, % of a core", "%.3f", figureOf ("idle_cpu_percent", "PatchBayTcp"), "<= idle per wired port");
    }

    void registerRound (const Shape& shape, const char* figure, void (*function) (benchmark::State&, Shape, const std::string&, const Factory&, int),
                        const ForwarderList& list, int round)
    {
        for (size_t i = 0; i < list.size(); ++i)
        {
            // Each round starts one further down the list.
            const auto& [name, make] = list[(i + static_cast<size_t> (round)) % list.size()];
            benchmark::RegisterBenchmark ((std::string (shape.benchmarkName) + figure + "/" + name + "/round:" + std::to_string (round + 1)).c_str(),
                                          function, shape, name, make, round)
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
        }
    }
}

int main (int argc, char** argv)
{
    std::printf ("Load average at start: %s\n", loadAverage().c_str());
    for (int round = 0; round < rounds; ++round)
    {
        for (const auto* shape : { &oneToOne, &fanOut, &fanIn })
        {
            const auto& list = shape == &oneToOne ? oneToOneForwarders() : fanForwarders();
            registerRound (*shape, "Throughput", throughput, list, round);
            registerRound (*shape, "Latency", latency, list, round);
        }
        registerRound (tcp, "Throughput", throughput, tcpForwarders(), round);
        registerRound (tcp, "Latency", latency, tcpForwarders(), round);
        registerRound (headless, "Latency", latency, processForwarders(), round);
        registerRound (headless, "CpuAt20kPerSecond", cpuAtTwentyThousandPerSecond, processForwarders(), round);
        registerRound (routed, "Latency", routedLatency, routedForwarders(), round);
        registerRound (routed, "CpuAt20kPerSecond", routedCpu, routedCpuForwarders(), round);
    }
    for (const auto& [name, make] : oneToOneForwarders())
    {
        if (name != "PatchBayUncounted" && name != "PatchBayRecording")
            benchmark::RegisterBenchmark (("IdleProcessorTime/" + name).c_str(), idleProcessorTime, name, make)->Iterations (1)->Unit (benchmark::kMillisecond);
        if (name != "SpinLoop" && name != "PatchBayUncounted" && name != "PatchBayRecording")
            benchmark::RegisterBenchmark (("LossAt20kPerSecond/" + name).c_str(), lossAtTwentyThousandPerSecond, name, make)->Iterations (1)->Unit (benchmark::kMillisecond);
    }
    // The idle path across TCP, beside the idle UDP port above.
    benchmark::RegisterBenchmark ("IdleProcessorTime/PatchBayTcp", idleProcessorTime, std::string ("PatchBayTcp"), tcpForwarders()[0].second)
        ->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("HeadlessResidentMemory/8WiredPorts", headlessResidentMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("HeadlessIdle/1000ListenBoxes", thousandIdleListenBoxes)->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    removeScratchFolder();
    std::printf ("Load average at end: %s\n", loadAverage().c_str());
    return 0;
}

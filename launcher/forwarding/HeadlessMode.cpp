#include "forwarding/HeadlessMode.h"

#include "forwarding/BayDiscovery.h"
#include "forwarding/PatchBay.h"
#include "forwarding/patch/PatchFile.h"
#include "forwarding/patch/PatchLoader.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
    const char* const headlessFlag = "--headless";
    constexpr double minStatsSeconds = 0.1;
    constexpr double maxStatsSeconds = 86400.0;

    /** "host:port" of a send port, as the log lines show it; an IPv6 address in brackets
        ("[::1]:7000"), so that its port stands apart from it. */
    juce::String destinationText (const PatchBay::SendPort& send)
    {
        if (send.service.isNotEmpty() && send.address.isEmpty())
            return "\"" + send.service + "\"";
        const auto host = send.address.containsChar (':') ? "[" + send.address + "]" : send.address;
        return host + ":" + juce::String (send.port);
    }

    /** The most destinations a start line names; a listen port wired to thousands says how many
        more, so its line stays a line. */
    constexpr int namedDestinations = 16;

    juce::String describeTargets (const juce::StringArray& targets)
    {
        if (targets.isEmpty())
            return "nothing";
        juce::StringArray named;
        for (int i = 0; i < std::min (namedDestinations, targets.size()); ++i)
            named.add (targets[i]);
        auto text = named.joinIntoString (", ");
        if (targets.size() > namedDestinations)
            text << " and " << (targets.size() - namedDestinations) << " more";
        return text;
    }

    /** A destination as the start lines show it: "host:port", then how it is sent when that is
        not plain UDP ("over TCP with SLIP framing", "multicast, TTL 4 on eth0", "broadcast"), and
        whether a TCP destination gets the current state on each connection. */
    juce::String describeDestination (const PatchBay& bay, const PatchBay::SendPort& send)
    {
        // Where a service is, and how it takes OSC, it says itself later on.
        if (send.service.isNotEmpty())
            return "the service \"" + send.service + "\" (" + send.name + ")";
        auto text = destinationText (send);
        if (const auto way = bay.describeSendWay (send.id); way.isNotEmpty())
        {
            text << " " << way;
            if (send.sendStateOnConnect && send.kind == BoxKinds::tcp)
                text << ", sending the current state on connect";
            return text;
        }
        switch (bay.getSendKind (send.id))
        {
            case PatchBay::SendKind::multicast:
                text << " (multicast, TTL " << send.ttl;
                if (send.interfaceName.isNotEmpty())
                    text << " on " << send.interfaceName;
                return text << ")";
            case PatchBay::SendKind::broadcast:
                return text << " (broadcast)";
            case PatchBay::SendKind::unicast:
                break;
        }
        return text;
    }

    void logPorts (const PatchBay& bay, std::ostream& out)
    {
        for (const auto id : bay.getListenPortIds())
        {
            const auto& listen = *bay.getListenPort (id);
            juce::StringArray targets;
            for (const auto id : listen.wires)
            {
                const auto& wire = *bay.getWire (id);
                auto target = describeDestination (bay, *bay.getSendPort (wire.send));
                if (! wire.route.isEmpty())
                    target << " (" << wire.route.describe() << ")";
                if (wire.muted)
                    target << " (muted)";
                targets.add (target);
            }
            const auto* replay = bay.getReplay (id);
            if (replay != nullptr)
                out << "VARDENLauncher: replaying " << replay->getSettings().file.getFullPathName();
            else
                out << "VARDENLauncher: listening on " << bay.describeListenBox (id);
            out << " (" << listen.name << "), forwarding to " << describeTargets (targets) << std::endl;
        }
    }

    /** Says once when each replay that plays its file once has come to its end. */
    class ReplayEnds
    {
    public:
        explicit ReplayEnds (const PatchBay& bay_) : bay (bay_)
        {
            // Only those playing: a replay box without wires never starts here.
            for (const auto id : bay.getListenPortIds())
                if (const auto* replay = bay.getReplay (id); replay != nullptr && ! replay->getSettings().loop
                                                             && (replay->isRunning() || replay->isFinished()))
                    playing.push_back (id);
        }

        bool any() const { return ! playing.empty(); }

        void check (std::ostream& out)
        {
            for (auto i = playing.begin(); i != playing.end();)
            {
                const auto* replay = bay.getReplay (*i);
                if (! replay->isFinished())
                {
                    ++i;
                    continue;
                }
                out << "VARDENLauncher: replay of " << replay->getSettings().file.getFullPathName() << " ("
                    << bay.getListenPort (*i)->name << ") ended: " << replay->getSent() << " datagrams played" << std::endl;
                i = playing.erase (i);
            }
        }

    private:
        const PatchBay& bay;
        std::vector<PatchBay::Id> playing;
    };

    /** The recordings asked for on the command line, written until the run ends. */
    class Recordings
    {
    public:
        Recordings (PatchBay& bay_, std::ostream& out_, std::ostream& err_) : bay (bay_), out (out_), err (err_) {}

        ~Recordings()
        {
            for (const auto& [id, file] : started)
            {
                if (bay.getRecording (id) == nullptr)
                    continue;
                const auto port = bay.getListenPort (id)->boundPort;
                bay.stopRecording (id);
                out << "VARDENLauncher: recording of port " << port << " closed: " << file.getFullPathName() << std::endl;
            }
        }

        bool start (const std::vector<HeadlessMode::Options::Recording>& wanted)
        {
            for (const auto& recording : wanted)
            {
                // The UDP port of that number, else the TCP one.
                auto id = bay.findListenPort (recording.port);
                if (id == PatchBay::noId)
                    id = bay.findListenPort (recording.port, PatchBay::Transport::tcp);
                if (id == PatchBay::noId)
                {
                    err << "VARDENLauncher: cannot record port " << recording.port << ": the patch does not listen on it" << std::endl;
                    return false;
                }
                juce::String error;
                if (! bay.startRecording (id, recording.file, error))
                {
                    err << "VARDENLauncher: " << error << std::endl;
                    return false;
                }
                started.emplace_back (id, recording.file);
                out << "VARDENLauncher: recording port " << recording.port << " to " << recording.file.getFullPathName() << std::endl;
            }
            return true;
        }

        bool any() const { return ! started.empty(); }

        /** Tells of a recording that had to stop (a full disk) and closes it. */
        void check()
        {
            for (const auto& [id, file] : started)
                if (const auto* recording = bay.getRecording (id); recording != nullptr && recording->hasFailed())
                {
                    err << "VARDENLauncher: " << recording->getError() << std::endl;
                    bay.stopRecording (id);
                }
        }

    private:
        PatchBay& bay;
        std::ostream& out;
        std::ostream& err;
        std::vector<std::pair<PatchBay::Id, juce::File>> started;
    };

    /** The bay on the network: its listen boxes served by OSCQuery and advertised, its send
        boxes that follow a service, and the descriptor that says when what is found changed. */
    class OnTheNetwork
    {
    public:
        OnTheNetwork (PatchBay& bay, std::ostream& out_, bool on) : out (out_)
        {
            BayDiscovery::Settings settings;
            // Looked for only when a box follows a service.
            settings.browse = false;
            for (const auto id : bay.getSendPortIds())
                if (bay.getSendPort (id)->service.isNotEmpty())
                    settings.browse = on;
            settings.serve = settings.advertise = on;
            if (settings.browse)
                wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
            discovery = std::make_unique<BayDiscovery> (
                bay, settings,
                [this]
                {
                    const std::uint64_t one = 1;
                    (void) ! write (wakeFd, &one, sizeof (one));
                },
                [this] (const juce::String& line) { say (line); });
            if (const auto off = discovery->start(); off.isNotEmpty())
                say (off);
            update();
        }

        ~OnTheNetwork()
        {
            discovery.reset();
            if (wakeFd >= 0)
                close (wakeFd);
        }

        /** Readable when update() has something to do; -1 when nothing is looked for. */
        int getWakeFd() const { return wakeFd; }

        void update()
        {
            if (wakeFd >= 0)
            {
                std::uint64_t count = 0;
                (void) ! read (wakeFd, &count, sizeof (count));
            }
            for (const auto& line : discovery->update())
                say (line);
        }

    private:
        /** A line for standard output, from any thread. */
        void say (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (outMutex);
            out << "VARDENLauncher: " << line << std::endl;
        }

        std::ostream& out;
        std::mutex outMutex;
        int wakeFd = -1;
        std::unique_ptr<BayDiscovery> discovery;
    };

    /** One line per listen port: datagrams per second received since the last line, and per
        destination what was sent per second and what failed in all. */
    class Stats
    {
    public:
        explicit Stats (const PatchBay& bay_) : bay (bay_), last (std::chrono::steady_clock::now()) { take(); }

        void print (std::ostream& out)
        {
            const auto now = std::chrono::steady_clock::now();
            const double seconds = std::max (1.0e-3, std::chrono::duration<double> (now - last).count());
            last = now;
            const auto before = totals;
            take();
            for (const auto id : bay.getListenPortIds())
            {
                const auto& listen = *bay.getListenPort (id);
                // A replay box has no port of its own to be known by: it is named.
                if (listen.replay)
                    out << "VARDENLauncher: replay (" << listen.name << "): ";
                else
                    out << "VARDENLauncher: port " << listen.boundPort << ": ";
                out << std::fixed << std::setprecision (1) << rate (before, id, seconds) << " datagrams/s in";
                if (listen.kind == BoxKinds::tcp)
                    out << " from " << bay.getClientCount (id) << " TCP clients ("
                        << bay.getClientsDropped (id) << " dropped, " << bay.getClientsTurnedAway (id) << " turned away, "
                        << bay.getFramesRefused (id) << " frames refused)";
                for (const auto wire : listen.wires)
                {
                    const auto& send = *bay.getSendPort (bay.getWire (wire)->send);
                    const auto failed = bay.getWireTraffic (wire).failed;
                    out << "; " << destinationText (send) << " " << rate (before, wire, seconds) << "/s, " << failed << " failed";
                    // Why, as the window's box says it.
                    if (const auto reason = bay.describeSendError (send.id); failed > 0 && reason.isNotEmpty())
                        out << " (" << reason.trimCharactersAtEnd (".") << ")";
                    if (! bay.getWire (wire)->route.isEmpty())
                        out << ", " << bay.getWireTraffic (wire).filtered << " held back";
                }
                out << std::endl;
            }
        }

    private:
        void take()
        {
            totals.clear();
            for (const auto id : bay.getListenPortIds())
            {
                totals[id] = bay.getReceived (id);
                for (const auto wire : bay.getListenPort (id)->wires)
                    totals[wire] = bay.getWireTraffic (wire).sent;
            }
        }

        double rate (const std::map<PatchBay::Id, std::uint64_t>& before, PatchBay::Id id, double seconds) const
        {
            const auto then = before.find (id);
            const auto now = totals.find (id);
            if (now == totals.end())
                return 0.0;
            const auto start = then != before.end() ? then->second : 0;
            return static_cast<double> (now->second - std::min (start, now->second)) / seconds;
        }

        const PatchBay& bay;
        std::map<PatchBay::Id, std::uint64_t> totals;
        std::chrono::steady_clock::time_point last;
    };
}

namespace
{
    /** Whether two paths name one file: the same file when both exist (through links too), else
        the same path once the folders on the way are resolved. */
    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        namespace fs = std::filesystem;
        const fs::path pathA (a.getFullPathName().toStdString()), pathB (b.getFullPathName().toStdString());
        std::error_code error;
        if (fs::exists (pathA, error) && fs::exists (pathB, error))
        {
            const auto same = fs::equivalent (pathA, pathB, error);
            if (! error)
                return same;
        }
        const auto canonicalA = fs::weakly_canonical (pathA, error);
        const auto canonicalB = fs::weakly_canonical (pathB, error);
        return ! error && canonicalA == canonicalB;
    }

    /** What makes the recordings asked for impossible to write as asked, or nothing: two files for
        one port (the first would end as a header only), two ports writing into one file (their
        records would interleave into a corrupt capture), or the patch file written over (the
        next start could not read it). */
    juce::String checkRecordings (const HeadlessMode::Options& options)
    {
        const auto& recordings = options.recordings;
        for (size_t i = 0; i < recordings.size(); ++i)
        {
            const auto& recording = recordings[i];
            if (options.patch != juce::File() && isSameFile (recording.file, options.patch))
                return "--record " + juce::String (recording.port) + "=" + recording.file.getFullPathName()
                       + " would write over the patch file: give the recording a file of its own";
            for (size_t j = 0; j < i; ++j)
            {
                if (recordings[j].port == recording.port)
                    return "--record gives port " + juce::String (recording.port)
                           + " twice: a port is recorded to one file";
                if (isSameFile (recordings[j].file, recording.file))
                    return "--record gives " + recording.file.getFullPathName() + " to ports "
                           + juce::String (recordings[j].port) + " and " + juce::String (recording.port)
                           + ": each port needs a file of its own";
            }
        }
        return {};
    }
}

HeadlessMode::Options HeadlessMode::parse (const juce::StringArray& arguments)
{
    Options options;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto valueOf = [&] (const juce::String& name, juce::String& value)
        {
            if (argument == name)
            {
                if (i + 1 >= arguments.size())
                {
                    options.error = name + " needs a value";
                    return true;
                }
                value = arguments[++i];
                return true;
            }
            if (argument.startsWith (name + "="))
            {
                value = argument.fromFirstOccurrenceOf ("=", false, false);
                return true;
            }
            return false;
        };

        juce::String value;
        if (argument == headlessFlag)
            options.requested = true;
        else if (argument == "--no-discovery")
            options.discovery = false;
        else if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (valueOf ("--patch", value))
        {
            if (value.isNotEmpty())
                options.patch = juce::File::getCurrentWorkingDirectory().getChildFile (value.unquoted());
        }
        else if (valueOf ("--record", value))
        {
            const auto portText = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto fileText = value.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            const auto port = portText.containsOnly ("0123456789") && portText.length() <= 5 ? portText.getIntValue() : 0;
            if (options.error.isEmpty() && (! value.containsChar ('=') || port < 1 || port > 65535 || fileText.isEmpty()))
                options.error = "--record needs PORT=FILE, a listen port of the patch and a capture file, not \"" + value + "\"";
            else if (options.error.isEmpty())
                options.recordings.push_back ({ static_cast<std::uint16_t> (port),
                                                juce::File::getCurrentWorkingDirectory().getChildFile (fileText) });
        }
        else if (valueOf ("--stats", value))
        {
            options.statsSeconds = value.getDoubleValue();
            // Shorter floods standard output with lines; longer overflows the clock's nanoseconds,
            // which made the lines fall due at every pass.
            if (options.error.isEmpty()
                && (value.isEmpty() || ! value.containsOnly ("0123456789.") || options.statsSeconds < minStatsSeconds
                    || options.statsSeconds > maxStatsSeconds))
                options.error = "--stats needs a number of seconds from 0.1 to 86400, not \"" + value + "\"";
        }
        else if (options.error.isEmpty())
            options.error = describeUnknownArgument (argument);
        if (options.error.isNotEmpty())
            break;
    }
    if (options.error.isEmpty())
        options.error = checkRecordings (options);
    if (options.requested && options.error.isEmpty() && ! options.help && options.patch == juce::File())
        options.error = "--headless needs --patch FILE";
    return options;
}

juce::String HeadlessMode::describeUnknownArgument (const juce::String& argument)
{
    return argument.startsWithChar ('-') ? "there is no option \"" + argument + "\""
                                         : "\"" + argument + "\" is no option nor the value of one";
}

bool HeadlessMode::isRequested (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], headlessFlag) == 0)
            return true;
    return false;
}

juce::String HeadlessMode::getUsage()
{
    return "  --headless --patch FILE   forward as the saved patch FILE says, with no window,\n"
           "                            until SIGINT or SIGTERM\n"
           "  --stats SECONDS           with --headless: print each port's rates this often\n"
           "                            (0.1 to 86400)\n"
           "  --record PORT=FILE        with --headless: write what arrives on listen port PORT\n"
           "                            to the pcap capture file FILE (may be given again)\n"
           "  --no-discovery            with --headless: neither describe the listen ports by\n"
           "                            OSCQuery nor advertise them by Zeroconf, nor look for\n"
           "                            the services send ports follow\n";
}

int HeadlessMode::run (const Options& options, std::ostream& out, std::ostream& err, std::function<bool()> shouldStop)
{
    PatchFile::Patch patch;
    juce::String error;
    if (! PatchFile::read (options.patch, patch, error))
    {
        err << "VARDENLauncher: cannot open patch " << options.patch.getFullPathName() << ": " << error << std::endl;
        return 1;
    }

    PatchBay bay;
    if (! bay.isForwarding())
    {
        err << "VARDENLauncher: cannot run patch " << options.patch.getFullPathName() << ": " << bay.getStartError() << std::endl;
        return 1;
    }
    PatchLoader::Added added;
    if (! PatchLoader::add (patch, bay, added, error))
    {
        err << "VARDENLauncher: cannot run patch " << options.patch.getFullPathName() << ": " << error << std::endl;
        return 1;
    }
    for (const auto& warning : added.warnings)
        err << "VARDENLauncher: " << warning << std::endl;
    logPorts (bay, out);
    OnTheNetwork onTheNetwork (bay, out, options.discovery);
    Recordings recordings (bay, out, err);
    if (! recordings.start (options.recordings))
        return 1;

    Stats stats (bay);
    const auto statsInterval = std::chrono::duration<double> (options.statsSeconds);
    auto nextStats = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration> (statsInterval);

    // The stop signals are blocked (main() does that before any thread starts) and taken here
    // as they come, so stopping is an ordinary return: the engine stops its thread and closes
    // its sockets on the way out. With nothing to print and nobody else to ask, the wait has no
    // end but a signal: an idle patch bay wakes for nothing.
    // The same wait takes the services found on the network changing.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    const int signalFd = signalfd (-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0)
    {
        err << "VARDENLauncher: cannot run patch " << options.patch.getFullPathName() << ": cannot wait for signals: "
            << std::strerror (errno) << std::endl;
        return 1;
    }
    ReplayEnds replayEnds (bay);
    for (;;)
    {
        int signal = -1;
        // Woken only while there is something to print or check.
        const bool waitForever = options.statsSeconds <= 0.0 && shouldStop == nullptr && ! recordings.any() && ! replayEnds.any();
        int waitMs = -1;
        if (! waitForever)
        {
            auto wait = std::chrono::milliseconds (100);
            if (options.statsSeconds > 0.0)
                wait = std::clamp (std::chrono::duration_cast<std::chrono::milliseconds> (nextStats - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds (0), wait);
            waitMs = static_cast<int> (wait.count());
        }
        pollfd waits[2] { { signalFd, POLLIN, 0 }, { onTheNetwork.getWakeFd(), POLLIN, 0 } };
        if (poll (waits, onTheNetwork.getWakeFd() >= 0 ? 2 : 1, waitMs) > 0)
        {
            signalfd_siginfo taken {};
            if ((waits[0].revents & POLLIN) != 0 && read (signalFd, &taken, sizeof (taken)) == static_cast<ssize_t> (sizeof (taken)))
                signal = static_cast<int> (taken.ssi_signo);
            if ((waits[1].revents & POLLIN) != 0)
                onTheNetwork.update();
        }
        if (signal > 0)
        {
            out << "VARDENLauncher: stopping on " << strsignal (signal) << std::endl;
            break;
        }
        if (shouldStop != nullptr && shouldStop())
            break;
        recordings.check();
        replayEnds.check (out);
        if (options.statsSeconds > 0.0 && std::chrono::steady_clock::now() >= nextStats)
        {
            stats.print (out);
            nextStats += std::chrono::duration_cast<std::chrono::steady_clock::duration> (statsInterval);
        }
    }
    close (signalFd);
    return 0;
}

int HeadlessMode::main (int argc, const char* const* argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    const auto options = parse (arguments);
    const char* const usage = "Usage: VARDENLauncher --headless --patch FILE [--stats SECONDS] [--record PORT=FILE]... [--no-discovery]\n";
    if (options.help)
    {
        std::cout << usage << getUsage();
        return 0;
    }
    if (options.error.isNotEmpty())
    {
        std::cerr << "VARDENLauncher: " << options.error << "\n" << usage << getUsage() << std::flush;
        return 2;
    }

    // Blocked in every thread (the engine's start after this), so that only the descriptor the
    // run waits on takes them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    PatchBay::allowManyPorts();
    return run (options, std::cout, std::cerr);
}

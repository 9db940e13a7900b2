/*
 * Runs a saved patch from the command line with no window, until SIGINT, SIGTERM or the caller's
 * own stop test ends it. Arguments are parsed and checked first, then the patch is read and loaded
 * into a PatchBay, and helpers that hold a reference to that bay add discovery, recordings, a
 * browser service, rates and replay endings. One poll loop drives them all on the thread that
 * built the bay, woken by descriptors or by a timeout. The helpers are locals declared after the
 * bay, so they are destroyed before it on each return. The stop signals have to be blocked before
 * the first thread starts.
 */
#include "forwarding/HeadlessMode.h"

#include "forwarding/BayDiscovery.h"
#include "forwarding/PatchBay.h"
#include "forwarding/patch/PatchFile.h"
#include "forwarding/patch/PatchLoader.h"
#include "forwarding/web/BayWebService.h"
#include "forwarding/web/OwnerQueue.h"
#include "forwarding/web/TerminalQrCode.h"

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

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
    const char* const headlessFlag = "--headless";
    // The error message for --stats and the usage text spell out both limits by hand, so a change
    // here needs the same change there.
    constexpr double minStatsSeconds = 0.1;
    constexpr double maxStatsSeconds = 86400.0;

    /** "host:port" of a send port, as the log lines show it; an IPv6 address in brackets
        ("[::1]:7000"), so that its port stands apart from it. */
    juce::String destinationText (const PatchBay::SendPort& send)
    {
        // A box that follows a service and has an empty address has no host to show, so the
        // service's name stands in, in quotes.
        if (send.service.isNotEmpty() && send.address.isEmpty())
            return "\"" + send.service + "\"";
        const auto host = send.address.containsChar (':') ? "[" + send.address + "]" : send.address;
        return host + ":" + juce::String (send.port);
    }

    /** The most destinations a start line names; a listen port wired to thousands says how many
        more, so its line stays a line. */
    constexpr int namedDestinations = 16;

    // Joins the targets with commas, up to the limit above. With 20 targets the first 16 are named
    // and the text ends in " and 4 more"; with exactly 16 nothing is added. A port without wires
    // gives "nothing", so that the line still reads as a sentence.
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
        // A way described by the bay replaces the multicast and broadcast notes below, since this
        // branch returns. The switch is reached only when the description is empty.
        if (const auto way = bay.describeSendWay (send.id); way.isNotEmpty())
        {
            text << " " << way;
            if (send.sendStateOnConnect && send.kind == BoxKinds::tcp)
                text << ", sending the current state on connect";
            return text;
        }
        // Plain unicast adds nothing: its text stays the bare "host:port".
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

    // Writes one line per listen box, with its wires' destinations in the order of the wires. The
    // pointers from the bay are dereferenced unchecked, which relies on each id in its lists
    // naming a box or wire that exists, so the lists must not change during the loop.
    void logPorts (const PatchBay& bay, std::ostream& out)
    {
        for (const auto id : bay.getListenPortIds())
        {
            const auto& listen = *bay.getListenPort (id);
            juce::StringArray targets;
            // Inside this loop id is a wire's and hides the listen box's id of the same name.
            // Below the loop, id is the listen box's again.
            for (const auto id : listen.wires)
            {
                const auto& wire = *bay.getWire (id);
                auto target = describeDestination (bay, *bay.getSendPort (wire.send));
                // A wire with an empty route passes everything on, so only a wire that filters
                // gets a description.
                if (! wire.route.isEmpty())
                    target << " (" << wire.route.describe() << ")";
                if (wire.muted)
                    target << " (muted)";
                targets.add (target);
            }
            // Null for a listen box that has a real port. A replay box is known by its capture
            // file instead, as it has no port to listen on.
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
        // Collects the replays whose end is still to be told. A short file may have ended before
        // this is built, so finished ones count too. The order of the two questions matters: a
        // replay sets finished before it clears running, so one that ends between them is seen as
        // finished. Asked the other way round, it could look like neither and its end would go
        // untold.
        explicit ReplayEnds (const PatchBay& bay_) : bay (bay_)
        {
            // Only those playing: a replay box without wires never starts here.
            for (const auto id : bay.getListenPortIds())
                if (const auto* replay = bay.getReplay (id); replay != nullptr && ! replay->getSettings().loop
                                                             && (replay->isRunning() || replay->isFinished()))
                    playing.push_back (id);
        }

        // Lets the main loop stop waking for replays once the last end has been told.
        bool any() const { return ! playing.empty(); }

        void check (std::ostream& out)
        {
            // The iterator moves on in only one of two ways: ++i for a replay still playing, or
            // the result of erase() for one that has ended. Erasing is also what makes each end be
            // told once.
            for (auto i = playing.begin(); i != playing.end();)
            {
                const auto* replay = bay.getReplay (*i);
                if (! replay->isFinished())
                {
                    ++i;
                    continue;
                }
                // The count is final here: the replayer counts its last datagram before it sets
                // finished.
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

        // Runs on each way out of run(), including a start() that failed after some recordings had
        // begun, so those files are closed too. A recording that check() has already closed is no
        // longer in the bay and is skipped, so it gets no second closing line.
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

        // Starts the recordings in the order given and stops at the first that fails. Those begun
        // before it stay in started, and the destructor closes them.
        bool start (const std::vector<HeadlessMode::Options::Recording>& wanted)
        {
            for (const auto& recording : wanted)
            {
                // The UDP port of that number, else the TCP one.
                auto id = bay.findListenPort (recording.port);
                // UDP is asked first, so when both transports listen on one number the UDP port is
                // the one recorded.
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
                // Noted only after the bay has accepted it, so that the destructor and check()
                // deal with nothing but recordings that really began.
                started.emplace_back (id, recording.file);
                out << "VARDENLauncher: recording port " << recording.port << " to " << recording.file.getFullPathName() << std::endl;
            }
            return true;
        }

        // While this is true the main loop wakes at least every 100 ms, because a failed recording
        // is found by asking and not through a descriptor.
        bool any() const { return ! started.empty(); }

        /** Tells of a recording that had to stop (a full disk) and closes it. */
        void check()
        {
            for (const auto& [id, file] : started)
                if (const auto* recording = bay.getRecording (id); recording != nullptr && recording->hasFailed())
                {
                    // The message is printed before the recording is stopped, while the pointer to
                    // it is still good.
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
        // Browsing needs both discovery switched on and at least one send box with a service;
        // serving and advertising depend on the switch alone. With --no-discovery all three are
        // off, and the object still exists, so the main loop needs no special case.
        OnTheNetwork (PatchBay& bay, std::ostream& out_, bool on) : out (out_)
        {
            BayDiscovery::Settings settings;
            // Looked for only when a box follows a service.
            settings.browse = false;
            for (const auto id : bay.getSendPortIds())
                if (bay.getSendPort (id)->service.isNotEmpty())
                    settings.browse = on;
            settings.serve = settings.advertise = on;
            // Created before the discovery, whose callback writes to it. Non-blocking, because
            // update() reads it even when nothing was written, as the call at the end of this
            // constructor does.
            if (settings.browse)
                wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
            discovery = std::make_unique<BayDiscovery> (
                bay, settings,
                [this]
                {
                    // An eventfd adds up what is written to it, so several changes before the next
                    // update() leave one readable descriptor and cause one update.
                    const std::uint64_t one = 1;
                    (void) ! write (wakeFd, &one, sizeof (one));
                },
                [this] (const juce::String& line) { say (line); });
            if (const auto off = discovery->start(); off.isNotEmpty())
                say (off);
            // Shows what the discovery has to tell at the start without waiting for a first wake.
            update();
        }

        ~OnTheNetwork()
        {
            // The discovery goes first because its callbacks use the descriptor and say(). Closing
            // the descriptor earlier could let a late callback write to whatever file was next
            // given the same number.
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
                // The counter is emptied before the changes are taken. A change that arrives
                // during discovery->update() then makes the descriptor readable again; emptied
                // afterwards, that wake would be lost and the change would wait for the next one.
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
            // Lines said from different threads at the same moment come out one after the other,
            // not mixed.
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
        // The first take() is the baseline, so the first printed line covers the time since
        // construction and not the totals since the bay began.
        explicit Stats (const PatchBay& bay_) : bay (bay_), last (std::chrono::steady_clock::now()) { take(); }

        void print (std::ostream& out)
        {
            const auto now = std::chrono::steady_clock::now();
            // Rates are divided by the time that really passed, not by the interval asked for, so
            // a late line is still right. The floor of a millisecond keeps two calls in quick
            // succession from dividing by zero.
            const double seconds = std::max (1.0e-3, std::chrono::duration<double> (now - last).count());
            last = now;
            // A copy, because take() clears and refills totals with the present counts.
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
                // The format stays set on the stream, so it covers the wire rates further down as
                // well. The whole-number counts are not affected by it.
                out << std::fixed << std::setprecision (1) << rate (before, id, seconds) << " datagrams/s in";
                if (listen.kind == BoxKinds::tcp)
                    out << " from " << bay.getClientCount (id) << " TCP clients ("
                        << bay.getClientsDropped (id) << " dropped, " << bay.getClientsTurnedAway (id) << " turned away, "
                        << bay.getFramesRefused (id) << " frames refused)";
                if (const auto refused = bay.getStateRefused (id); refused > 0)
                    out << ", current state full: " << refused << " messages not kept";
                // The sent figure is a rate since the last line, while failed and held back are
                // totals, so those two only grow from line to line for as long as the wire keeps
                // its counts.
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
            // Cleared first, so that a box or wire that has left the bay leaves no old total
            // behind. Listen ports and wires share this one map, which needs their ids to be
            // distinct from each other.
            totals.clear();
            for (const auto id : bay.getListenPortIds())
            {
                totals[id] = bay.getReceived (id);
                for (const auto wire : bay.getListenPort (id)->wires)
                    totals[wire] = bay.getWireTraffic (wire).sent;
            }
        }

        // The growth of one counter per second: 1000 before and 1600 now over 2 seconds give 300.
        // An id that is new since the last line counts from 0, so its whole total falls into this
        // one.
        double rate (const std::map<PatchBay::Id, std::uint64_t>& before, PatchBay::Id id, double seconds) const
        {
            const auto then = before.find (id);
            const auto now = totals.find (id);
            if (now == totals.end())
                return 0.0;
            const auto start = then != before.end() ? then->second : 0;
            // Unsigned counts must not be subtracted below zero. If a counter is lower than
            // before, the minimum makes the difference 0 instead of a huge number.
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
        // The calls below take an error code, so a path that cannot be examined raises no
        // exception.
        const fs::path pathA (a.getFullPathName().toStdString()), pathB (b.getFullPathName().toStdString());
        std::error_code error;
        if (fs::exists (pathA, error) && fs::exists (pathB, error))
        {
            // Compares the files themselves and not their names, so a symbolic link or a second
            // hard link to one file counts as the same.
            const auto same = fs::equivalent (pathA, pathB, error);
            if (! error)
                return same;
        }
        // A recording usually does not exist yet. weakly_canonical() resolves the part of the path
        // that does and tidies the rest, so "takes/../a.pcap" and "a.pcap" in one folder come out
        // equal.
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
        // Each recording is compared with the patch and with those before it, so each pair is
        // looked at once. With 7000=a.pcap and 8000=a.pcap, the second finds the first and the
        // message names both ports in the order given.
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

namespace
{
    /** Serves the bay in a browser as --web asks, and says where: the link with its token only
        to a terminal, and otherwise (a log, the journal) the address and the token's file. */
    bool startWeb (const HeadlessMode::Options& options, PatchBay& bay, WebTokens& tokens, OwnerQueue& posted,
                   std::unique_ptr<BayWebService>& web, std::ostream& out, std::ostream& err)
    {
        // Without --web-token-file the default file is used, and load() is told which of the two
        // cases it is.
        const bool ownFile = options.web.tokenFile == juce::File();
        juce::String error;
        if (! tokens.load (ownFile ? WebTokens::getDefaultFile() : options.web.tokenFile, ownFile, error))
        {
            err << "VARDENLauncher: cannot serve the patch bay in a browser: " << error << std::endl;
            return false;
        }
        // The service keeps a way to post work into the queue by reference, so the queue has to
        // outlive it. Work posted this way runs on the main loop's thread.
        web = std::make_unique<BayWebService> (bay, tokens, [&posted] (std::function<void()> work) { posted.post (std::move (work)); });
        BayWebService::Settings settings;
        settings.address = options.web.address;
        settings.port = options.web.port;
        settings.patchFile = options.patch;
        // The folder is settled here, so the service gets one whether or not the options name it.
        settings.recordingsFolder = options.web.recordingsFolder != juce::File() ? options.web.recordingsFolder
                                                                                 : HeadlessMode::getDefaultRecordingsFolder();
        if (! web->start (settings, error))
        {
            err << "VARDENLauncher: cannot serve the patch bay in a browser: " << error << std::endl;
            return false;
        }
        if (options.outputIsTerminal)
            out << "VARDENLauncher: the patch bay in a browser: " << web->getLink() << "\n"
                << TerminalQrCode::make (web->getLink().toStdString()) << std::flush;
        else
            out << "VARDENLauncher: the patch bay in a browser at http://" << web->describeAddress()
                << "/, with the token in " << tokens.getEditFile().getFullPathName() << " (to watch only: "
                << tokens.getViewFile().getFullPathName() << ")" << std::endl;
        return true;
    }
}

// Reads the arguments from left to right and stops at the first error, which is left in the result
// for the caller to show. Checks that need more than one option wait until after the loop, so the
// options may come in any order. Relative paths are taken from the current folder.
HeadlessMode::Options HeadlessMode::parse (const juce::StringArray& arguments)
{
    Options options;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Accepts both "--name value" and "--name=value"; the first form moves i past the value. A
        // missing value also returns true, with the error set, so that the chain below ends at
        // this option and does not call it unknown. The branches therefore still run with an empty
        // value, and their tests of options.error keep the first message.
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
            // An empty value leaves the patch unset, and the test for a missing --patch at the end
            // then reports it.
            if (value.isNotEmpty())
                options.patch = juce::File::getCurrentWorkingDirectory().getChildFile (value.unquoted());
        }
        else if (valueOf ("--record", value))
        {
            // Only the first "=" separates the two, so a file name may contain more of them:
            // "9000=a=b.pcap" is port 9000 and file "a=b.pcap".
            const auto portText = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto fileText = value.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            // Five digits at most keep the number within an int. Text that is no number becomes 0,
            // which the range test below refuses together with 0 itself; "99999" gets through here
            // and fails on the upper limit.
            const auto port = portText.containsOnly ("0123456789") && portText.length() <= 5 ? portText.getIntValue() : 0;
            if (options.error.isEmpty() && (! value.containsChar ('=') || port < 1 || port > 65535 || fileText.isEmpty()))
                options.error = "--record needs PORT=FILE, a listen port of the patch and a capture file, not \"" + value + "\"";
            else if (options.error.isEmpty())
                options.recordings.push_back ({ static_cast<std::uint16_t> (port),
                                                juce::File::getCurrentWorkingDirectory().getChildFile (fileText) });
        }
        else if (valueOf ("--web", value))
        {
            options.web.wanted = true;
            juce::String error;
            // On failure the address and port keep the values they had, and the message goes out
            // through options.error like the others.
            if (! parseWebAddress (value, options.web, error) && options.error.isEmpty())
                options.error = error;
        }
        else if (valueOf ("--web-token-file", value))
        {
            if (value.trim().isEmpty() && options.error.isEmpty())
                options.error = "--web-token-file needs a file";
            options.web.tokenFile = juce::File::getCurrentWorkingDirectory().getChildFile (value.trim().unquoted());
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
    // Only now is the patch file known even when --patch came after --record.
    if (options.error.isEmpty())
        options.error = checkRecordings (options);
    if (options.error.isEmpty() && options.web.tokenFile != juce::File() && ! options.web.wanted)
        options.error = "--web-token-file works with --web only";
    // Help is excused, so that "--headless --help" prints the help instead of asking for a patch.
    if (options.requested && options.error.isEmpty() && ! options.help && options.patch == juce::File())
        options.error = "--headless needs --patch FILE";
    return options;
}

// A leading dash makes it a mistyped option; anything else is a stray word, often a value whose
// option is missing.
juce::String HeadlessMode::describeUnknownArgument (const juce::String& argument)
{
    return argument.startsWithChar ('-') ? "there is no option \"" + argument + "\""
                                         : "\"" + argument + "\" is no option nor the value of one";
}

// Looks for the exact flag in the raw arguments, skipping the program's name, and judges none of
// the others; that is left to parse().
bool HeadlessMode::isRequested (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], headlessFlag) == 0)
            return true;
    return false;
}

// The descriptions alone: main() prints its "Usage:" lines in front of them. Each option added to
// parse() needs its entry here.
juce::String HeadlessMode::getUsage()
{
    return "  --headless --patch FILE   forward as the saved patch FILE says, with no window,\n"
           "                            until SIGINT or SIGTERM\n"
           "  --stats SECONDS           with --headless: print each port's rates this often\n"
           "                            (0.1 to 86400)\n"
           "  --record PORT=FILE        with --headless: write what arrives on listen port PORT\n"
           "                            to the pcap capture file FILE (may be given again)\n"
           "  --web [ADDRESS:]PORT      serve the patch bay in a browser on PORT (0: any free\n"
           "                            one), on 127.0.0.1 unless ADDRESS is given (0.0.0.0,\n"
           "                            an interface's address, [::1])\n"
           "  --web-token-file FILE     with --web: the token pages need, one line of at least\n"
           "                            32 hexadecimal digits (default: made at the first start\n"
           "                            in ~/.config/Quintrel/web-token)\n"
           "  --no-discovery            with --headless: neither describe the listen ports by\n"
           "                            OSCQuery nor advertise them by Zeroconf, nor look for\n"
           "                            the services send ports follow\n";
}

bool HeadlessMode::parseWebAddress (const juce::String& value, Options::Web& web, juce::String& error)
{
    const auto text = value.trim();
    juce::String address, port = text;
    if (text.startsWithChar ('['))
    {
        address = text.substring (1).upToFirstOccurrenceOf ("]", false, false);
        port = text.fromFirstOccurrenceOf ("]:", false, false);
        if (! text.contains ("]:"))
            port.clear();
    }
    else if (text.containsChar (':'))
    {
        address = text.upToLastOccurrenceOf (":", false, false);
        port = text.fromLastOccurrenceOf (":", false, false);
        // An IPv6 address keeps its colons in brackets.
        if (address.containsChar (':'))
            port.clear();
    }
    in_addr v4 {};
    in6_addr v6 {};
    // inet_pton() takes numeric addresses only, so a host name such as "localhost" is refused here
    // and no lookup is made.
    const bool numeric = address.isEmpty() || inet_pton (AF_INET, address.toRawUTF8(), &v4) == 1
                      || inet_pton (AF_INET6, address.toRawUTF8(), &v6) == 1;
    // The length is tested before the value, which keeps the number within an int. Port 0 passes,
    // unlike with --record, and means any free port.
    if (port.isEmpty() || ! port.containsOnly ("0123456789") || port.length() > 5 || port.getIntValue() > 65535 || ! numeric)
    {
        error = "--web needs [ADDRESS:]PORT, a numeric address (an IPv6 one in brackets, [::1]:8080) and a port from 0 to 65535, not \""
              + value + "\"";
        return false;
    }
    if (address.isNotEmpty())
        web.address = address.toStdString();
    web.port = static_cast<std::uint16_t> (port.getIntValue());
    return true;
}

juce::File HeadlessMode::getDefaultRecordingsFolder()
{
    // Taken only when it is an absolute path. Unset, empty or relative, it gives way to
    // .local/share in the home folder.
    const char* dataHome = std::getenv ("XDG_DATA_HOME");
    const auto base = dataHome != nullptr && dataHome[0] == '/'
                          ? juce::File (juce::String::fromUTF8 (dataHome))
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Quintrel").getChildFile ("recordings");
}

// Returns 0 after an ordinary stop and 1 when something could not be started, with the reason on
// err. It does not block the stop signals itself, so the caller must have done so. shouldStop may
// be empty; when given, it is asked on each pass of the loop.
int HeadlessMode::run (const Options& options, std::ostream& out, std::ostream& err, std::function<bool()> shouldStop)
{
    PatchFile::Patch patch;
    juce::String error;
    if (! PatchFile::read (options.patch, patch, error))
    {
        err << "VARDENLauncher: cannot open patch " << options.patch.getFullPathName() << ": " << error << std::endl;
        return 1;
    }

    // Declared before the helpers that refer to it, so that it is destroyed after them.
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
    // Warnings do not keep the patch from running.
    for (const auto& warning : added.warnings)
        err << "VARDENLauncher: " << warning << std::endl;
    logPorts (bay, out);
    OnTheNetwork onTheNetwork (bay, out, options.discovery);
    Recordings recordings (bay, out, err);
    if (! recordings.start (options.recordings))
        return 1;

    // The web service's tokens outlive it; the service goes before the bay.
    WebTokens tokens;
    // Declared before the service that posts into it, so that it is destroyed after it.
    OwnerQueue posted;
    std::unique_ptr<BayWebService> web;
    if (options.web.wanted && ! startWeb (options, bay, tokens, posted, web, out, err))
        return 1;

    Stats stats (bay);
    const auto statsInterval = std::chrono::duration<double> (options.statsSeconds);
    // Worked out even when no rates are wanted; it is used only behind a test of statsSeconds.
    auto nextStats = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration> (statsInterval);
    auto nextTick = std::chrono::steady_clock::now();

    // The stop signals are blocked (main() does that before any thread starts) and taken here
    // from a descriptor as they come, so stopping is an ordinary return: the engine stops its
    // thread and closes its sockets on the way out. With nothing to print, nobody to ask and
    // no page connected, the wait has no end but a signal or a page: an idle patch bay wakes
    // for nothing.
    // The same wait takes the services found on the network changing.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // Non-blocking, so that the read in the loop returns at once if no signal is left to take. The
    // size check there then skips it.
    const int signals = signalfd (-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0 || ! posted.isValid())
    {
        err << "VARDENLauncher: cannot wait for signals: " << std::strerror (errno) << std::endl;
        return 1;
    }
    ReplayEnds replayEnds (bay);
    for (;;)
    {
        // Asked once per pass, so that the timeout and the tick further down follow the same
        // answer even if posted work changes it in between.
        const bool ticking = web != nullptr && web->wantsTicks();
        // Woken only while there is something to print, check or send.
        const bool waitForever = options.statsSeconds <= 0.0 && shouldStop == nullptr && ! recordings.any() && ! replayEnds.any()
                              && ! ticking;
        int timeout = -1;
        if (! waitForever)
        {
            const auto now = std::chrono::steady_clock::now();
            // The longest wait while something has to be asked about regularly, shortened to
            // whatever falls due sooner. With rates due in 30 ms the wait is 30 ms.
            auto wait = std::chrono::milliseconds (100);
            if (options.statsSeconds > 0.0)
                wait = std::min (wait, std::chrono::duration_cast<std::chrono::milliseconds> (nextStats - now));
            if (ticking)
                wait = std::min (wait, std::chrono::duration_cast<std::chrono::milliseconds> (nextTick - now));
            // A time already past gives a negative wait, which poll() would take as waiting
            // without end; 0 makes it return at once.
            timeout = static_cast<int> (std::max<std::int64_t> (0, wait.count()));
        }
        pollfd waited[] { { signals, POLLIN, 0 }, { posted.getDescriptor(), POLLIN, 0 }, { onTheNetwork.getWakeFd(), POLLIN, 0 } };
        // The descriptor of the network is last in the list, so leaving it out only takes a
        // smaller count. The result is not needed: revents start at 0, so a timeout or an
        // interrupted wait goes straight on to the regular work.
        poll (waited, onTheNetwork.getWakeFd() >= 0 ? 3 : 2, timeout);
        if ((waited[0].revents & POLLIN) != 0)
        {
            signalfd_siginfo signal {};
            if (read (signals, &signal, sizeof (signal)) == static_cast<ssize_t> (sizeof (signal)))
            {
                out << "VARDENLauncher: stopping on " << strsignal (static_cast<int> (signal.ssi_signo)) << std::endl;
                break;
            }
        }
        // Runs the service's posted work on this thread, between the other uses of the bay, so
        // none of it happens in the middle of a check or a printed line.
        if ((waited[1].revents & POLLIN) != 0)
            posted.runPosted();
        if (onTheNetwork.getWakeFd() >= 0 && (waited[2].revents & POLLIN) != 0)
            onTheNetwork.update();
        if (shouldStop != nullptr && shouldStop())
            break;
        recordings.check();
        replayEnds.check (out);
        const auto now = std::chrono::steady_clock::now();
        if (ticking && now >= nextTick)
        {
            web->tick();
            // Counted from now, so ticks missed during a slow pass are dropped and not sent in a
            // burst.
            nextTick = now + std::chrono::milliseconds (100);
        }
        if (options.statsSeconds > 0.0 && now >= nextStats)
        {
            stats.print (out);
            // Counted from when the line was due and not from when it was printed, so delays do
            // not add up: at one second, a line due at 10.00 and printed at 10.02 is followed by
            // one due at 11.00.
            nextStats += std::chrono::duration_cast<std::chrono::steady_clock::duration> (statsInterval);
        }
    }
    close (signals);
    return 0;
}

// Exit codes are 0 for help or an ordinary stop, 1 when the run could not start, and 2 for wrong
// arguments.
int HeadlessMode::main (int argc, const char* const* argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    auto options = parse (arguments);
    // Set after parsing, since parse() sees only the arguments. It decides whether the browser
    // link with its token may be printed.
    options.outputIsTerminal = isatty (STDOUT_FILENO) == 1;
    const char* const usage = "Usage: VARDENLauncher --headless --patch FILE [--stats SECONDS] [--record PORT=FILE]...\n"
                              "                     [--web [ADDRESS:]PORT [--web-token-file FILE]] [--no-discovery]\n";
    // Tested before the error. As parse() stops at the first error, "--help --bogus" prints the
    // help, while "--bogus --help" reports the unknown option.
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

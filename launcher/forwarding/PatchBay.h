#pragma once

#include "forwarding/CaptureRecorder.h"
#include "forwarding/CaptureReplayer.h"
#include "forwarding/HostResolver.h"
#include "forwarding/MonitorQueue.h"
#include "forwarding/WireFilter.h"
#include "forwarding/boxes/ReconnectBackOff.h"
#include "forwarding/boxes/Transport.h"
#include "forwarding/boxes/TcpServerBox.h"
#include "forwarding/boxes/UdpListenBox.h"

#include "network/OscStreamFraming.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class Tap;
class UDPSocket;

/** The patch bay's engine: the one owner of listen ports, send ports and the wires between them,
    all named by ids that stay the same for as long as the thing they name exists. Every datagram
    that arrives on a listen port goes, byte for byte, to the send port of each of its wires, in
    wiring order; a wire given a route (WireFilter) passes only the OSC messages it lets through,
    and a muted wire passes nothing. The Patcher and the headless mode only call these operations and show what they
    return.

    One thread, "VARDEN OSC Thread", serves every listen port: it waits in the kernel for any of
    them to become readable (an idle port costs nothing), takes what has come in one call and sends
    it to each wire's destination. A listen port without wires (and without a monitor) is not
    read, so what arrives there waits in the system's queue; when it is wired, datagrams that
    waited there longer than a second are dropped instead of being delivered in one stale burst.

    Threads: every public operation belongs to one owning thread (the message thread, or the
    headless mode's main thread). Changes reach the forwarding thread as commands that it runs
    between bursts, and an operation returns once its command has run: after unwire() returns,
    nothing more goes to that destination. The forwarding thread alone touches the sockets while
    they are being read and sent on, so no lock is held across a send. Traffic counters are
    relaxed atomics, read by the owning thread whenever it likes. */
class PatchBay
{
public:
    using Id = std::uint64_t;
    static constexpr Id noId = 0;

    /** Whole datagrams up to this size are forwarded. */
    static constexpr int maxDatagramSize = Router::maxPacketSize;
    /** The receive queue each listen port asks the system for, so a burst fits while sending. */
    static constexpr int listenQueueBytes = UdpListenBox::queueBytes;
    /** A datagram that waited in an unread listen port longer than this is dropped when the port
        is read again. */
    static constexpr std::int64_t staleMicroseconds = UdpListenBox::staleMicroseconds;
    static constexpr std::size_t monitorQueueBytes = 1 << 20;

    using Transport = BoxTransport;
    using Framing = OscStreamFraming::Framing;
    /** What a TCP box frames with unless told otherwise: OSC 1.0's size prefix. */
    static constexpr Framing defaultFraming = Framing::sizePrefixed;

    /** A TCP client that has begun a frame and not finished it in this long is dropped. */
    static constexpr int unfinishedFrameMilliseconds = TcpServerBox::unfinishedFrameMilliseconds;
    /** A TCP send box tries again this long after its peer went away or refused, doubling up
        to maxReconnectMilliseconds while the peer stays away. */
    static constexpr int firstReconnectMilliseconds = ReconnectBackOff::firstMilliseconds;
    static constexpr int maxReconnectMilliseconds = ReconnectBackOff::maxMilliseconds;
    /** The most clients one TCP listen box takes at once; more are turned away. */
    static constexpr int maxClients = TcpServerBox::maxClients;

    struct ListenPort
    {
        Id id = noId;
        juce::String name;
        std::uint16_t port = 0;       // as asked for; 0 asks the system for any free port
        std::uint16_t boundPort = 0;  // what the system bound, 0 while not listening
        bool listening = false;
        int error = 0;                // the system's error number of the last failed bind
        bool replay = false;          // a replay source: fed from a capture file, not the network
        std::vector<Id> wires;        // in wiring order
        Transport transport = Transport::udp;
        Framing framing = defaultFraming;  // for TCP
        juce::String kind { "udp" };  // the kind of box (BoxKinds) that listens
        juce::String group;           // a multicast group a UDP port joins, or empty
        juce::String interfaceName;   // the interface it joins the group on; empty: the system's choice
    };

    struct SendPort
    {
        Id id = noId;
        juce::String name;
        juce::String address;
        std::uint16_t port = 0;
        std::vector<Id> wires;
        Transport transport = Transport::udp;
        Framing framing = defaultFraming;  // for TCP
        int ttl = 1;                       // hops a multicast datagram may make
        juce::String kind { "udp" };       // the kind of box (BoxKinds) that sends
        juce::String interfaceName;        // the interface multicast leaves by; empty: the system's choice
        juce::String service;              // a service found on the network that gives the address and port, or empty
        juce::String serviceMissing;       // why that service is not found now; empty while it is
        bool sendStateOnConnect = false;   // for TCP: the current state goes first on each new connection
    };

    /** What a send box's address makes of it, once resolved. */
    enum class SendKind
    {
        unicast,
        multicast,
        broadcast
    };

    struct Wire
    {
        Id id = noId;
        Id listen = noId;
        Id send = noId;
        WireFilter::Route route;  // empty: every datagram goes as it came
        bool muted = false;       // nothing goes, and the route is kept for later
    };

    struct Traffic
    {
        Traffic (std::uint64_t sent_ = 0, std::uint64_t failed_ = 0, std::uint64_t filtered_ = 0)
            : sent (sent_), failed (failed_), filtered (filtered_) {}

        std::uint64_t sent = 0;
        std::uint64_t failed = 0;    // refused, bounced, or no address to send to
        std::uint64_t filtered = 0;  // held back by the wire's route (or not OSC through one)
    };

    /** Every listen port and every wire holds a socket: raises the process's limit on open
        descriptors as far as the system allows, so that a large patch is not cut short at 1,024.
        For the program's start, before any port is added. */
    static void allowManyPorts();

    /** Host names are looked up by resolver, by default the one the whole program shares. */
    explicit PatchBay (std::shared_ptr<HostResolver> resolver = HostResolver::getShared());
    /** Stops the forwarding thread (at once: it never waits for anything but the sockets), then
        closes every socket. */
    ~PatchBay();

    /** Whether the forwarding thread runs. When the system refused what it waits with, nothing
        is forwarded: addWire() refuses every wire, and getStartError() says why, in the system's
        words. */
    bool isForwarding() const;
    juce::String getStartError() const;

    // Listen ports ---------------------------------------------------------------------------

    /** Adds a listen port and binds it on every interface (a UDP port, or a TCP server). Returns
        noId when another listen port here already has this port number on the same transport
        (port 0 excepted: each gets a port of its own). A port the system will not bind is still
        added, not listening, with the system's error. */
    Id addListenPort (const juce::String& name, std::uint16_t port, Transport transport = Transport::udp,
                      Framing framing = defaultFraming);
    /** Removes the port and its wires. */
    bool removeListenPort (Id listen);
    /** Called on the owning thread as a listen port is about to be removed, before anything it
        holds goes (its table of addresses among them), so that what reads them stops first. */
    using ListenRemoving = std::function<void (Id listen)>;
    /** Returns a number for unwatchListenRemoval, which must come before the watcher goes. */
    int watchListenRemoval (ListenRemoving watcher);
    void unwatchListenRemoval (int watch);
    /** Only the name changes: the socket and what is queued in it stay as they are. */
    void renameListenPort (Id listen, const juce::String& name);
    /** Moves the port to another number: the old socket is let go (what was queued there is
        dropped) and the new one bound, also while the forwarding thread is waiting. A failed bind
        leaves the port not listening, with its wires kept for when a later number binds. The same
        number on a port that is listening changes nothing. Returns whether it listens now. */
    bool setListenPortNumber (Id listen, std::uint16_t port);

    const ListenPort* getListenPort (Id listen) const;
    /** In the order they were added. */
    const std::vector<Id>& getListenPortIds() const { return listenOrder; }
    /** The listen port with this number on this transport, or noId. */
    Id findListenPort (std::uint16_t port, Transport transport = Transport::udp) const;
    /** Why the port is not listening, for the user ("Port 5 cannot be listened on: ..."); empty
        while it listens. */
    juce::String describeListenError (Id listen) const;

    /** Makes the port a UDP port or a TCP server with this framing; a change lets the old
        socket (and every client) go and binds again. Returns whether it listens now. */
    bool setListenTransport (Id listen, Transport transport, Framing framing = defaultFraming);
    /** Makes the port a box of a registered kind (BoxKinds: "udp", "tcp", or one a program
        registered), with this framing where the kind reads a stream, and binds it again. False
        for an unknown port or kind, and otherwise whether it listens now. */
    bool setListenBoxKind (Id listen, const juce::String& kind, Framing framing = defaultFraming);
    /** Makes a UDP listen port join a multicast group (IPv4 224.0.0.0/4 or IPv6 ff00::/8) on an
        interface (a name such as "lo" or "eth0", or empty for the system's choice); an empty
        group leaves it. Returns an empty string, or why the group cannot be joined, for the user:
        the port is then left as it was. */
    juce::String setListenGroup (Id listen, const juce::String& group, const juce::String& interfaceName = {});
    /** What the listen port is, as its kind of box says: "UDP port 7001", "UDP port 7400 in
        multicast group 239.0.0.7 on eth0", "TCP port 9000 with SLIP framing". */
    juce::String describeListenBox (Id listen) const;
    /** How the send port sends when that is not plain datagrams ("over TCP with SLIP framing"),
        as its kind of box says; empty for datagrams. */
    juce::String describeSendWay (Id send) const;
    /** TCP clients connected to a TCP listen port now. */
    int getClientCount (Id listen) const;
    /** Clients dropped for sending what no stream can carry or leaving a frame unfinished (or,
        idle over a minute, to make room for a newcomer), connections turned away for the port
        being full, and frames refused for being longer than a datagram, on a TCP listen port. */
    std::uint64_t getClientsDropped (Id listen) const;
    std::uint64_t getClientsTurnedAway (Id listen) const;
    std::uint64_t getFramesRefused (Id listen) const;

    // Send ports -----------------------------------------------------------------------------

    Id addSendPort (const juce::String& name, const juce::String& address, std::uint16_t port);
    /** Removes the port and every wire to it. */
    bool removeSendPort (Id send);
    void renameSendPort (Id send, const juce::String& name);
    /** A host name is looked up off this thread; until it resolves, its wires send nothing and
        count failures, while every other wire carries on. Blanks around an address are dropped,
        here and in addSendPort: they look like nothing and resolve to nothing. */
    void setSendAddress (Id send, const juce::String& address);
    void setSendPortNumber (Id send, std::uint16_t port);

    const SendPort* getSendPort (Id send) const;
    const std::vector<Id>& getSendPortIds() const { return sendOrder; }

    /** Makes the port send datagrams, or keep a TCP connection to its address and port and send
        frames with this framing on it. */
    void setSendTransport (Id send, Transport transport, Framing framing = defaultFraming);
    /** The hops and interface for a multicast address (ttl from 0 to 255, a number outside
        taken to the nearest). Returns an empty string, or, for the user, that no interface of
        that name is here to send multicast by (the names are kept, and the system's choice
        used meanwhile). */
    juce::String setSendMulticast (Id send, int ttl, const juce::String& interfaceName);
    /** Makes the port a box of a registered kind (BoxKinds: "udp", "tcp", or one a program
        registered), with this framing where the kind sends on a stream. False for an unknown
        port or kind, or when the system gives a wire nothing to send with (getLastError() says
        why): the port then stays as it was. */
    bool setSendBoxKind (Id send, const juce::String& kind, Framing framing = defaultFraming);
    /** Binds the port to a service found on the network by its instance name ("Blimmer on
        stage-pc"), whose address, port and transport it takes from then on (ServiceFollower
        gives them); it is "not found" until they come. Empty unbinds it, keeping the address and
        port it has. */
    void setSendService (Id send, const juce::String& service);
    /** For a port bound to a service: why the service is not found now ("no such service on
        the network"), or empty once it is found. The port keeps sending where the service was
        last seen meanwhile. */
    void setSendServiceMissing (Id send, const juce::String& reason);
    /** Unicast, multicast or broadcast, by the address it resolved to (unicast until then). */
    SendKind getSendKind (Id send) const;
    /** For a TCP send port: whether its connection is up. Always true for UDP. */
    bool isConnected (Id send) const;
    /** Whether the send port's address has resolved. */
    bool isResolved (Id send) const;
    /** Why the send port's wires cannot send, for the user, naming the whole address; for a TCP
        port that is down, "connecting" and the system's reason ("connecting: Connection
        refused"); empty while it works or its name is still being looked up. */
    juce::String describeSendError (Id send) const;

    // Wires ----------------------------------------------------------------------------------

    /** Wires a listen port to a send port, after its other wires; the same pair may be wired
        more than once, and then gets every datagram once per wire. Returns noId for an unknown
        port, or when the system gives no socket to send with (getLastError() says why). */
    Id addWire (Id listen, Id send);
    /** The system's error number of the last addWire that got no socket. */
    int getLastError() const { return lastError; }
    /** Takes exactly this wire away, whatever other wires share its ports. */
    bool removeWire (Id wire);
    const Wire* getWire (Id wire) const;
    /** Gives the wire the patterns a message must match one of, and the address part to rewrite
        (see WireFilter). Returns an empty string, or why the route is refused, for the user; a
        refused route leaves the wire as it was. */
    juce::String setWireRoute (Id wire, const WireFilter::Route& route);
    /** A muted wire sends nothing until unmuted, and keeps its route meanwhile. */
    void setWireMuted (Id wire, bool muted);

    // Traffic --------------------------------------------------------------------------------

    /** Datagrams taken from the listen port so far. */
    std::uint64_t getReceived (Id listen) const;
    /** Datagrams dropped on the listen port for having waited too long while it was not read. */
    std::uint64_t getStale (Id listen) const;
    Traffic getWireTraffic (Id wire) const;
    /** The sum over the send port's wires that exist now. */
    Traffic getSendTraffic (Id send) const;
    /** On from the start; off, the forwarding thread counts nothing (to measure what it costs). */
    void setCountingTraffic (bool shouldCount) { counting.store (shouldCount, std::memory_order_relaxed); }

    // The current state -----------------------------------------------------------------------
    // Every listen port keeps the last message of each address that came in (AddressState: at
    // most AddressState::maxAddresses addresses, the rest counted), messages in bundles each by
    // its own address.

    /** The last message of each address the listen port has had, in the order the addresses
        first came; empty for an unknown port. */
    std::vector<AddressState::Entry> getCurrentState (Id listen) const;
    /** The listen port's table, for a reader that wants more than a snapshot; null for an
        unknown port. It lives as long as the port. */
    const AddressState* getAddressState (Id listen) const;
    /** Messages whose address the listen port's table had no room for (full, or too long). */
    std::uint64_t getStateRefused (Id listen) const;
    /** On from the start; off, no listen port keeps its state (to measure what it costs). */
    void setKeepingState (bool keep);

    /** The most bytes of one bundle of a current state (see sendCurrentState). */
    static constexpr int stateBundleBytes = Router::stateBundleBytes;
    /** Sends on each wire to the send port that is not muted the current state of the listen
        port it comes from: the last message of every address, through the wire's route and value
        maps (thinning and on change left out, as the peer has seen none of it), in bundles to be
        executed at once of at most stateBundleBytes each (a TCP port sends each as one frame),
        counted on the wires as sent or failed. Done on the forwarding thread, between bursts;
        returns at once. False for an unknown port. */
    bool sendCurrentState (Id send);
    /** Makes a send port send the current state (as sendCurrentState does) each time its TCP
        connection comes up, before anything else goes on it. A UDP port has no connection, and
        keeps the setting for when it is made a TCP one. */
    void setSendStateOnConnect (Id send, bool on);

    // The message monitor ----------------------------------------------------------------------
    // While a port is monitored, every datagram taken from it is also copied into its queue (a
    // full queue drops and counts; forwarding goes on regardless), and a port without wires is
    // read too, so the monitor sees what arrives.

    /** Turns the monitor on and returns its queue, emptied; it lives as long as the port. */
    MonitorQueue* startMonitoring (Id listen);
    void stopMonitoring (Id listen);
    bool isMonitoring (Id listen) const;

    // Recording ---------------------------------------------------------------------------------
    // While a listen port records, every datagram taken from it is also handed to its recorder
    // (which drops and counts when it falls behind; forwarding goes on regardless), and a port
    // without wires is read too, so that what arrives is recorded.

    /** Starts writing what arrives on the listen port to a capture file, replacing a recording
        under way. False with a message for the user when the file cannot be written. */
    bool startRecording (Id listen, const juce::File& file, juce::String& error,
                         CaptureRecorder::Existing existing = CaptureRecorder::Existing::refuse);
    /** Writes what is still queued and closes the file, whole. */
    void stopRecording (Id listen);
    /** The recording under way (or one that failed and has not been stopped yet), or null. */
    const CaptureRecorder* getRecording (Id listen) const;

    // Replay sources ------------------------------------------------------------------------------
    // A replay source is a listen port that only this machine's replay thread sends to: it is
    // wired, filtered, monitored and recorded like any other, and feeds every wire the file's
    // datagrams with their spacing.

    /** Reads the capture file and adds a replay source for it, fed by the forwarding thread from
        the file (no socket, so nothing else can send into it); the replay begins on its first
        wire, or with startReplay(). noId with a message for the user when the file cannot be
        replayed; warning tells of a damaged end whose earlier records are replayed. */
    Id addReplaySource (const juce::String& name, const CaptureReplayer::Settings& settings, juce::String& error,
                        juce::String& warning);
    /** The replay of a replay source, or null for any other port. */
    const CaptureReplayer* getReplay (Id listen) const;
    /** Plays a replay source's file from its start (again, if it was playing). */
    bool startReplay (Id listen);

    /** While one lives, a replay source wired for the first time waits; they start when it goes,
        once every wire, with its route and mute, is in place: so that each wire of a patch gets
        the first datagram, and a routed wire never gets one unrouted. */
    class ReplayStartHold
    {
    public:
        explicit ReplayStartHold (PatchBay& bay_) : bay (bay_) { ++bay.replayHolds; }
        ~ReplayStartHold();

    private:
        PatchBay& bay;
        JUCE_DECLARE_NON_COPYABLE (ReplayStartHold)
    };

    /** Plays a capture file into one send port, as a replay source wired to it alone would (so a
        TCP send port gets it framed on its connection, and a host name resolves as for any
        wire), replacing a replay already playing there. False with a message for the user when
        the file cannot be replayed. */
    bool replayIntoSendPort (Id send, const CaptureReplayer::Settings& settings, juce::String& error,
                             juce::String& warning);
    void stopReplayIntoSendPort (Id send);
    /** The replay playing (or played) into the send port, or null. */
    const CaptureReplayer* getReplayIntoSendPort (Id send) const;

    // Changes ------------------------------------------------------------------------------------

    /** Told on the owning thread, after each operation that changed a box or a wire: added,
        removed (it is gone by then), renamed, moved, rewired, routed, muted, recording or not.
        What the network does meanwhile (a connection coming up, a name resolving) is not an
        operation: a caller that shows it looks again from time to time. */
    class ChangeListener
    {
    public:
        virtual ~ChangeListener() = default;
        virtual void patchBayChanged (Id changed) = 0;
    };
    void addChangeListener (ChangeListener* listener);
    void removeChangeListener (ChangeListener* listener);

private:
    struct Watch;
    struct Listen;
    struct Send;
    struct Destination;
    class Loop;

    Listen* findListen (Id) const;
    Send* findSend (Id) const;
    Destination* findDestination (Id) const;
    void bindListen (Listen&);
    bool rebindListen (Listen&);
    std::unique_ptr<Listen> makeReplay (const juce::String& name, const CaptureReplayer::Settings&, juce::String& error,
                                        juce::String& warning);
    std::unique_ptr<Destination> makeDestination (const Send&);
    void hookStateOnConnect (Send&);
    void retarget (Send&);
    void addTap (Listen&, Tap&);
    void removeTap (Listen&, Tap&);
    std::vector<Destination*> wiredTo (const Send&) const;

    void changed (Id id);

    std::shared_ptr<HostResolver> resolver;
    std::vector<ChangeListener*> changeListeners;
    std::map<int, ListenRemoving> removalWatchers;
    int lastRemovalWatch = 0;
    std::atomic<bool> counting { true };
    int lastError = 0;

    std::map<Id, std::unique_ptr<Listen>> listens;
    std::map<Id, std::unique_ptr<Send>> sends;
    std::map<Id, std::unique_ptr<Destination>> destinations;
    std::vector<Id> listenOrder;
    std::vector<Id> sendOrder;

    /** A replay played into one send port: its source, wired to the port's one destination. */
    struct SendReplay
    {
        std::unique_ptr<Listen> source;
        std::unique_ptr<Destination> destination;
    };
    std::map<Id, SendReplay> sendReplays;
    int replayHolds = 0;
    std::vector<Id> heldReplayStarts;  // wired while held, in the order they were

    // Declared last: it stops (and lets go of every socket) before the ports go.
    std::unique_ptr<Loop> loop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchBay)
};

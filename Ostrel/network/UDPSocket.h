#pragma once

#include "network/SocketAddress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SocketWakeUp;

// A thin UDP endpoint, IPv4 unless asked for IPv6: binds to receive, reads one datagram or a
// burst at a time, and sends to its address and port, resolved at each send or by the caller
// beforehand.
// Threads: not locked; one thread at a time uses an instance, except that waitForData and
// interruptReceive may be called from another thread while one reads (see there).
class UDPSocket
{
public:
    // A read asks for one byte less than the buffer holds.
    static constexpr int bufferSize = 16384;
    static constexpr int maxDatagramSize = bufferSize - 1;
    // The largest payload an IPv4 UDP datagram can carry.
    static constexpr int maxUdpPayload = 65507;

    UDPSocket();
    UDPSocket(const std::string& address, std::uint16_t port);
    ~UDPSocket();

    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Take effect at the next bindSocket or sendData.
    void setPort(std::uint16_t newPort) { port = newPort; }
    void setAddress(const std::string& newAddress) { address = newAddress; }
    void setMulticastGroup(const std::string& group) { setMulticastGroup(group, {}); }
    // The multicast group (IPv4 or IPv6 text) bindSocket joins, on the interface of that name
    // (empty: the system's choice); empty text joins none. The port is then bound with
    // SO_REUSEADDR, so other programs on this machine can listen to the same group and port.
    void setMulticastGroup(const std::string& group, const std::string& interfaceName)
    {
        multicastGroup = group;
        multicastInterface = interfaceName;
    }

    // Opt-in: from the next bindSocket on, bind on :: with IPv4 taken too (dual stack), so that
    // IPv4 and IPv6 senders reach the one port; where the system has no IPv6 or will not mix the
    // two, on IPv4 as before. A bind to 127.0.0.1 only (localOnly) stays IPv4. Off by default.
    void setDualStack(bool on) { dualStack = on; }
    // The family of the socket now: AF_INET, or AF_INET6 after a dual-stack or IPv6 bind or a
    // send to an IPv6 address.
    int getFamily() const { return socketFamily; }

    std::uint16_t getPort() const { return port; }
    const std::string& getAddress() const { return address; }
    // The descriptor, the same for the socket's whole life (a rebind keeps it), or -1; for
    // callers that wait for several sockets at once.
    int getHandle() const { return socketHandle; }

    // Binds for receiving on the port, on 127.0.0.1 only or on every interface, and joins the
    // multicast group if one is set. A second call replaces the socket, so it can move to another
    // port. Returns false (and prints the error number on standard output) when the bind fails.
    bool bindSocket(bool localOnly);

    // The error number of the last bindSocket that failed, 0 after one that succeeded.
    int getBindError() const { return bindError; }
    // Why the last bindSocket failed, in words for the user (the port, or the multicast group
    // that could not be joined, and the system's reason); empty after one that succeeded.
    const std::string& getBindErrorText() const { return bindErrorText; }

    // Asks the system for a receive queue of this many bytes at every later bind (it may grant
    // less); 0 keeps the system's default.
    void setReceiveQueueBytes(int bytes) { receiveQueueBytes = bytes; }
    // The receive queue the system granted, in bytes, or 0 without a socket.
    int getReceiveQueueBytes() const;

    // Longest datagram a read takes whole (up to maxUdpPayload); longer ones are cut to it.
    // maxDatagramSize unless changed; set it before the socket is read from.
    void setReceiveLimit(int bytes);
    int getReceiveLimit() const { return receiveLimit; }

    // The port the socket is bound to (the one the system picked when bound to port 0), or 0.
    std::uint16_t getBoundPort() const;

    // Waits at most 25 microseconds for one datagram. Returns the receive buffer with length set to
    // the datagram's size (cut to maxDatagramSize), or sets length to -1: with null when nothing
    // arrived, with the buffer when the read failed. The bytes stay valid until the next getData.
    const char* getData(int& length);

    // Takes the next datagram that is already waiting, without waiting. Returns its length (0 for
    // an empty datagram) with data pointing at the receive buffer, or -1 when none is waiting or
    // the read failed. The bytes stay valid until the next read.
    int receiveWaiting(const char*& data);

    // Sends length bytes as one datagram to address:port. Returns the bytes sent, or -1 when the
    // address does not resolve or the send fails.
    int sendData(const char* data, int length);
    // The same to an IPv4 address resolved beforehand (network byte order) and the socket's port,
    // for callers that must not wait for a name look-up.
    // Not set for broadcast: a broadcast address is refused, as it always was.
    int sendData(const char* data, int length, std::uint32_t resolvedAddress);

    // One datagram of a burst: a buffer of capacity bytes, and what a receive put there.
    struct BurstSlot
    {
        char* data = nullptr;
        int capacity = 0;
        int length = 0;                  // set by receiveBurst; what sendBurst sends
        std::uint32_t senderAddress = 0; // network byte order, set by receiveBurst
        std::uint16_t senderPort = 0;
        // When the system queued the datagram (microseconds of the wall clock), set by
        // receiveBurst while setReadingReceiveTimes is on; 0 when it is off or unknown.
        std::int64_t receivedMicroseconds = 0;
        // A sender on IPv6 (on a dual-stack or IPv6 socket; IPv4 senders there still come as
        // senderAddress): its 16 bytes and scope, with senderAddress 0.
        bool senderIsIPv6 = false;
        unsigned char senderAddress6[16] = {};
        std::uint32_t senderScope = 0;

        // The sender of either family, with its port.
        SocketAddress getSender() const
        {
            return senderIsIPv6 ? SocketAddress::fromIPv6(senderAddress6, senderPort, senderScope)
                                : SocketAddress::fromIPv4(senderAddress, senderPort);
        }
    };
    // Sets slot's sender from the system's address of a datagram (either family), for a reader
    // that takes datagrams some other way than receiveBurst.
    static void setSender(BurstSlot& slot, const sockaddr* sender, socklen_t length);

    // The most datagrams one receiveBurst or sendBurst call handles.
    static constexpr int maxBurst = 64;

    // Takes up to count (at most maxBurst) datagrams, one per slot, each cut to its slot's
    // capacity. Without waitForOne only those already waiting are taken; with it the call first
    // waits for one, up to the receive time-out (setReceiveTimeout), or until interruptReceive.
    // Returns how many (0 when none came), or -1 when the read failed. One system call where the
    // system has recvmmsg. Reads nothing but the descriptor, which a rebind keeps.
    int receiveBurst(BurstSlot* slots, int count, bool waitForOne = false);

    // How long a receiveBurst waiting for a datagram waits, from the next bindSocket on; 0 (the
    // default) waits as long as it takes.
    void setReceiveTimeout(int milliseconds) { receiveTimeoutMilliseconds = milliseconds; }

    // Asks the system to note when each datagram arrives (from the next bindSocket on), and
    // receiveBurst to report it while reading is on. Off by default: it costs a little per read.
    void setKeepingReceiveTimes(bool keep) { keepReceiveTimes = keep; }
    void setReadingReceiveTimes(bool read) { readReceiveTimes = read; }
    // For a socket that keeps receive times: whether the system notes them from now on (it does
    // from the bind). A datagram read while it does not comes without one. Asking costs the
    // system a little on every read of the socket, so a reader that needs no times turns it off.
    // (Whether datagrams are stamped as they arrive is the machine's: it stamps them all while
    // any socket anywhere asks.)
    void setNotingReceiveTimes(bool note);

    // Ends a wait in receiveBurst at once, and every later one: for stopping the reader. Safe to
    // call from another thread while one waits. The calls it ends report empty datagrams (the
    // system cannot tell them apart), so the reader checks its own stop request first.
    void interruptReceive();

    // What sendBurst did with a burst: datagrams the system took, and sends that failed, either
    // refused at once or (with reportRefusals) bounced by the destination for an earlier datagram.
    struct BurstResult
    {
        int sent = 0;
        int failed = 0;
    };

    // Sends the datagrams of count slots, in order, to resolvedAddress (network byte order) and
    // this socket's port: one system call where the system has sendmmsg. A datagram the system
    // refuses is skipped; the others still go. Allocates nothing. A socket never bound to listen
    // is connected to that destination, so that the system keeps its route between sends.
    // The socket is not set for broadcast here: a broadcast address is refused, as it always was.
    BurstResult sendBurst(const BurstSlot* slots, int count, std::uint32_t resolvedAddress);

    // The same to destination's address, IPv4 or IPv6, and this socket's port (the destination's
    // own port is not used). One socket sends to either family: a socket that only sends is made
    // anew for the other family behind the same descriptor when the destination's family changes;
    // one bound for listening sends to IPv6 only when bound dual-stack or on IPv6. When the
    // destination changes, the socket is set for it: for broadcast when it is a broadcast
    // address, for multicast as setMulticastSending says when it is a group. Allocates nothing
    // while the destination stays the same.
    BurstResult sendBurst(const BurstSlot* slots, int count, const SocketAddress& destination);
    // One datagram the same way (never connecting the socket); returns the bytes sent or -1.
    int sendData(const char* data, int length, const SocketAddress& destination);

    // How datagrams to a multicast group leave: hops (the TTL, 0 to 255; 1 stays on the local
    // network) and the interface of that name, empty for the system's choice. Multicast is
    // looped back, so receivers on this machine hear it too. Takes effect at the next send.
    // False, with nothing changed, for hops out of range or an interface this machine lacks.
    bool setMulticastSending(int hops, const std::string& interfaceName);
    // The error number of the last time the socket could not be set for a destination (no socket
    // of its family, a multicast or broadcast option refused, IPv6 from a socket bound on IPv4),
    // or 0 when the last destination was set up whole.
    int getSendSetupError() const { return sendSetupError; }

    // Asks the system to report a datagram the destination refused (nobody listening there) as
    // an error of a later send, which sendBurst counts as a failure and then sends again.
    // Without it such datagrams vanish unnoticed.
    void reportRefusals();

    // Dotted text or a host name to an IPv4 address in network byte order. A name asks the
    // system's resolver, which may wait a long time for a name server.
    static bool resolveAddress(const std::string& host, std::uint32_t& address);
    // Dotted text only: never asks a name server.
    static bool parseDottedAddress(const std::string& host, std::uint32_t& address);

    // The dotted IPv4 address this machine's host name resolves to, or empty text if it does not.
    static std::string getIpAddress();

    enum class WaitResult
    {
        readable,  // a datagram is waiting: getData will return it
        wokenUp,   // wakeUp was signalled (the signal is consumed)
        timedOut,
        failed     // no socket, or the wait itself failed
    };

    // Blocks until a datagram is waiting, wakeUp (if given) is signalled, or the time-out passes,
    // so a receive loop need not spin on getData. Safe to call from one thread without the lock
    // that guards the socket's other operations, even while another thread rebinds it: a rebind
    // keeps the same descriptor. A wait already in progress keeps watching the old socket until it
    // ends, so whoever rebinds should signal wakeUp afterwards.
    WaitResult waitForData(int timeoutMilliseconds, SocketWakeUp* wakeUp = nullptr) const;

private:
    // The steps of receiveBurst on the system's recvmmsg: the records for these slots, then what
    // the system wrote into them.
    void prepareBurstHeaders(BurstSlot* slots, int count);
    void collectBurst(BurstSlot* slots, int received);
    BurstResult sendBurstTo(const BurstSlot* slots, int count, const SocketAddress& destination, bool allowBroadcast);
    int sendDataTo(const char* data, int length, const SocketAddress& destination, bool allowBroadcast);
    // Connects a socket that only sends to the prepared destination; true when sends then go
    // without a name.
    bool connectForSending();
    // Sets the socket up for a new destination (family, broadcast, multicast); false when it
    // cannot send there at all.
    bool prepareDestination(const SocketAddress& destination, bool allowBroadcast);
    // Puts a fresh socket of family behind the descriptor; false (errno kept) when it fails.
    bool replaceSocket(int family);
    // The system name to send to destination through this socket, an IPv4 address mapped into
    // IPv6 on an IPv6 socket.
    void fillSendName(const SocketAddress& destination);
    // Joins the multicast group after a bind; false with bindError and its text set.
    bool joinGroup(const SocketAddress& group);
    void failBind(int error, const std::string& text);
    // The receive queue size and time-out, given to every socket before it is bound.
    void applyReceiveOptions(int handle) const;
    std::string address;
    std::string multicastGroup;
    std::string multicastInterface;
    int socketFamily = AF_INET;
    bool dualStack = false;
    std::string bindErrorText;
    std::uint16_t port = 0;
    // Created once in the constructor; a rebind puts a new socket behind the same descriptor.
    int socketHandle = -1;
    // Made on the first read that needs it: a socket that only sends, or is read in bursts into
    // its reader's own buffers, never holds one.
    char* ensureReceiveBuffer();
    std::vector<char> receiveBuffer;
    int receiveLimit = maxDatagramSize;
    int receiveQueueBytes = 0;
    int receiveTimeoutMilliseconds = 0;
    bool keepReceiveTimes = false;
    bool readReceiveTimes = false;
    // The system's burst records for receiveBurst, built for the last slots it was given and kept
    // for the next call with the same ones (a reader calls it with the same slots every time).
    struct BurstHeaders;
    std::unique_ptr<BurstHeaders> burstHeaders;
    int bindError = 0;
    int createError = 0;  // errno of a socket the system would not create
    bool firstBind = true;
    // Where sendBurst last connected the socket (or tried to), when it is only for sending.
    bool connectTried = false;
    bool connected = false;
    // The destination the socket was last set up for, with the name sends to it use.
    SocketAddress preparedFor;
    bool preparedWithBroadcast = false;
    bool preparedUsable = false;
    union
    {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } sendName{};
    socklen_t sendNameSize = 0;
    int sendSetupError = 0;
    int multicastHops = 1;
    unsigned multicastInterfaceIndex = 0;
    bool refusalsReported = false;
};

#pragma once

#include <cstdint>
#include <string>

class SocketWakeUp;

// A thin IPv4 UDP endpoint: binds to receive, polls for one datagram at a time, and sends each
// datagram to an address and port resolved anew on every send.
// Not locked: one thread at a time uses an instance, except waitForData (see there).
class UDPSocket
{
public:
    // A read asks for one byte less than the buffer holds.
    static constexpr int bufferSize = 16384;
    static constexpr int maxDatagramSize = bufferSize - 1;

    UDPSocket();
    UDPSocket(const std::string& address, std::uint16_t port);
    ~UDPSocket();

    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Take effect at the next bindSocket or sendData.
    void setPort(std::uint16_t newPort) { port = newPort; }
    void setAddress(const std::string& newAddress) { address = newAddress; }
    void setMulticastGroup(const std::string& group) { multicastGroup = group; }

    std::uint16_t getPort() const { return port; }
    const std::string& getAddress() const { return address; }

    // Binds for receiving on the port, on 127.0.0.1 only or on every interface, and joins the
    // multicast group if one is set. A second call replaces the socket, so it can move to another
    // port. Returns false (and prints the error number on standard output) when the bind fails.
    bool bindSocket(bool localOnly);

    // The port the socket is bound to (the one the system picked when bound to port 0), or 0.
    std::uint16_t getBoundPort() const;

    // Waits at most 25 microseconds for one datagram. Returns the receive buffer with length set to
    // the datagram's size (cut to maxDatagramSize), or sets length to -1: with null when nothing
    // arrived, with the buffer when the read failed. The bytes stay valid until the next getData.
    const char* getData(int& length);

    // Sends length bytes as one datagram to address:port. Returns the bytes sent, or -1 when the
    // address does not resolve or the send fails.
    int sendData(const char* data, int length);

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
    std::string address;
    std::string multicastGroup;
    std::uint16_t port = 0;
    // Created once in the constructor; a rebind puts a new socket behind the same descriptor.
    int socketHandle = -1;
    char receiveBuffer[bufferSize] = {};
    bool firstBind = true;
};

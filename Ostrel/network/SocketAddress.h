#pragma once

#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 or IPv6 address with a port, in the form the system's socket calls take. An IPv4
// address written as IPv6 (::ffff:a.b.c.d, as a dual-stack socket reports IPv4 senders) is held
// and shown as the IPv4 address it stands for. Small and cheap to copy; only the text calls
// returning std::string and resolve allocate.
class SocketAddress
{
public:
    // Room for the longest text toText writes: an IPv6 address with a scope, in brackets, and a port.
    static constexpr int maxTextSize = INET6_ADDRSTRLEN + 16 + 10;

    // No address: family() is AF_UNSPEC and isValid() false.
    SocketAddress() = default;

    // An IPv4 address in network byte order.
    static SocketAddress fromIPv4(std::uint32_t address, std::uint16_t port = 0);
    // 16 bytes of an IPv6 address (network order), with the interface index of a scoped one.
    static SocketAddress fromIPv6(const unsigned char* bytes, std::uint16_t port = 0, std::uint32_t scope = 0);
    // What the system wrote as a sender or local name; an unknown family gives no address.
    static SocketAddress fromSystem(const sockaddr* name, socklen_t size);

    // Numeric text of either family: "192.0.2.7", "::1", "[::1]", "fe80::1%eth0" or "fe80::1%2".
    // Never asks a name server. False (and result untouched) when it is no such text, or names
    // an interface this machine does not have.
    static bool parse(const std::string& text, SocketAddress& result, std::uint16_t port = 0);

    // Numeric text as parse, else a host name through the system's resolver, which may wait a
    // long time for a name server. A name with both IPv4 and IPv6 addresses gives its IPv4 one.
    static bool resolve(const std::string& host, SocketAddress& result, std::uint16_t port = 0);

    // What resolve takes from the system's answer to a name: its first IPv4 address, else its
    // first IPv6 one; no address when it has neither.
    static SocketAddress pickResolved(const struct addrinfo* answer);

    bool isValid() const { return size != 0; }
    int family() const { return isValid() ? name.any.sa_family : AF_UNSPEC; }
    bool isIPv4() const { return family() == AF_INET; }
    bool isIPv6() const { return family() == AF_INET6; }

    std::uint16_t getPort() const;
    void setPort(std::uint16_t port);
    SocketAddress withPort(std::uint16_t port) const
    {
        SocketAddress copy = *this;
        copy.setPort(port);
        return copy;
    }

    // The IPv4 address in network byte order; false for IPv6 and no address.
    bool getIPv4(std::uint32_t& address) const;
    // The interface index of a scoped IPv6 address (fe80::...%eth0), else 0.
    std::uint32_t getScope() const { return isIPv6() ? name.v6.sin6_scope_id : 0; }

    // 224.0.0.0/4 or ff00::/8.
    bool isMulticast() const;
    // 127.0.0.0/8 or ::1.
    bool isLoopback() const;
    // 255.255.255.255 or the broadcast address of one of this machine's IPv4 interfaces. Asks
    // the system for its interfaces, so it is for setting up a destination, not for every send.
    bool isBroadcast() const;

    // The address alone ("192.0.2.7", "fe80::1%eth0"), or empty text for no address.
    std::string toString() const;
    // The address and port as a user writes it: "192.0.2.7:9000", "[::1]:9000".
    std::string toStringWithPort() const;
    // toString into a buffer of at least maxTextSize bytes, without allocating; returns the length.
    int toText(char* text, int capacity, bool withPort = false) const;

    // For the system's calls.
    const sockaddr* get() const { return &name.any; }
    socklen_t getSize() const { return size; }

    bool operator==(const SocketAddress& other) const;
    bool operator!=(const SocketAddress& other) const { return !(*this == other); }

private:
    union Name
    {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    };
    Name name{};
    socklen_t size = 0;
};

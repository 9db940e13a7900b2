/*
 * Turns raw bytes, system structures, numeric text or host names into one address value, then
 * compares, classifies or prints it. The ways in end in fromIPv4 or fromIPv6, which fill the
 * matching union member and set size; while size is 0 there is no address. fromIPv6 turns mapped
 * addresses into IPv4, so text, resolver and system input are treated alike. Address and port are
 * held in network byte order, with ports converted as they enter or leave.
 */
#include "network/SocketAddress.h"

#include "network/SocketSetup.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

namespace
{
bool isMappedIPv4(const in6_addr& address)
{
    return IN6_IS_ADDR_V4MAPPED(&address);
}

// The interface index of a scope text: a name ("eth0") or a number ("2"); 0 when there is none.
std::uint32_t scopeIndex(const char* text)
{
    if (*text == '\0')
        return 0;
    // The name is tried first, so an interface actually called "2" wins over index 2.
    if (const unsigned index = if_nametoindex(text); index != 0)
        return index;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    // The whole text must be the number: "2x" stops end at the x and gives 0.
    return end != text && *end == '\0' && number > 0 && number <= 0xffffffffUL ? static_cast<std::uint32_t>(number) : 0;
}
} // namespace

SocketAddress SocketAddress::fromIPv4(std::uint32_t address, std::uint16_t port)
{
    SocketAddress result;
    result.name.v4.sin_family = AF_INET;
    // The address is stored as given, while the port arrives in host order: 9000 (0x2328) becomes
    // the bytes 23 28.
    result.name.v4.sin_addr.s_addr = address;
    result.name.v4.sin_port = htons(port);
    result.size = sizeof(sockaddr_in);
    return result;
}

SocketAddress SocketAddress::fromIPv6(const unsigned char* bytes, std::uint16_t port, std::uint32_t scope)
{
    in6_addr address{};
    std::memcpy(&address, bytes, sizeof(address));
    if (isMappedIPv4(address))
    {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, bytes + 12, sizeof(v4));
        return fromIPv4(v4, port);
    }
    SocketAddress result;
    result.name.v6.sin6_family = AF_INET6;
    result.name.v6.sin6_addr = address;
    result.name.v6.sin6_port = htons(port);
    result.name.v6.sin6_scope_id = scope;
    result.size = sizeof(sockaddr_in6);
    return result;
}

SocketAddress SocketAddress::fromSystem(const sockaddr* systemName, socklen_t systemSize)
{
    if (systemName == nullptr)
        return {};
    // Checking the size with the family makes a cut-short name give no address instead of a read
    // past its end.
    if (systemName->sa_family == AF_INET && systemSize >= static_cast<socklen_t>(sizeof(sockaddr_in)))
    {
        sockaddr_in v4{};
        std::memcpy(&v4, systemName, sizeof(v4));
        return fromIPv4(v4.sin_addr.s_addr, ntohs(v4.sin_port));
    }
    if (systemName->sa_family == AF_INET6 && systemSize >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
    {
        sockaddr_in6 v6{};
        std::memcpy(&v6, systemName, sizeof(v6));
        return fromIPv6(v6.sin6_addr.s6_addr, ntohs(v6.sin6_port), v6.sin6_scope_id);
    }
    return {};
}

bool SocketAddress::parse(const std::string& text, SocketAddress& result, std::uint16_t port)
{
    // Long enough for any address with a scope; longer text is no address.
    char copy[INET6_ADDRSTRLEN + IF_NAMESIZE + 4];
    // inet_pton stops at a zero byte, so text with one inside would be judged by its first part
    // alone.
    if (text.empty() || text.size() >= sizeof(copy) || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(copy, text.c_str(), text.size() + 1);

    in_addr v4{};
    if (inet_pton(AF_INET, copy, &v4) == 1)
    {
        result = fromIPv4(v4.s_addr, port);
        return true;
    }

    // With "[fe80::1%2]" the bracket cut leaves "fe80::1%2", then the percent cut leaves "fe80::1"
    // and hands "2" to scopeIndex.
    char* start = copy;
    if (*start == '[')
    {
        char* close = std::strchr(start, ']');
        // The closing bracket must end the text, so "[::1]:9000" is refused; the port comes as a
        // parameter.
        if (close == nullptr || close[1] != '\0')
            return false;
        *close = '\0';
        ++start;
    }
    std::uint32_t scope = 0;
    if (char* percent = std::strchr(start, '%'); percent != nullptr)
    {
        *percent = '\0';
        scope = scopeIndex(percent + 1);
        // 0 also stands for no scope, so going on would silently lose the scope the text asked
        // for.
        if (scope == 0)
            return false;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, start, &v6) != 1)
        return false;
    result = fromIPv6(v6.s6_addr, port, scope);
    return true;
}

bool SocketAddress::resolve(const std::string& host, SocketAddress& result, std::uint16_t port)
{
    if (parse(host, result, port))
        return true;
    if (host.empty() || host.find('\0') != std::string::npos)
        return false;
    SocketSetup::getInstance();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    // pickResolved returns a copy, so the list can be freed before the result is looked at.
    SocketAddress resolved = pickResolved(found);
    freeaddrinfo(found);
    if (!resolved.isValid())
        return false;
    // The lookup named no service, so the port has to be filled in here.
    resolved.setPort(port);
    result = resolved;
    return true;
}

// The family loop is the outer one, so an answer listing IPv6 before IPv4 still gives the IPv4
// entry. The list stays the caller's to free.
SocketAddress SocketAddress::pickResolved(const addrinfo* answer)
{
    // IPv4 first, as every destination was before IPv6: the same name keeps the same address.
    for (const int family : {AF_INET, AF_INET6})
        for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next)
            if (entry->ai_family == family)
                if (const auto address = fromSystem(entry->ai_addr, entry->ai_addrlen); address.isValid())
                    return address;
    return {};
}

std::uint16_t SocketAddress::getPort() const
{
    if (isIPv4())
        return ntohs(name.v4.sin_port);
    if (isIPv6())
        return ntohs(name.v6.sin6_port);
    return 0;
}

// Without an address this does nothing, so withPort on an empty address stays empty.
void SocketAddress::setPort(std::uint16_t port)
{
    if (isIPv4())
        name.v4.sin_port = htons(port);
    else if (isIPv6())
        name.v6.sin6_port = htons(port);
}

bool SocketAddress::getIPv4(std::uint32_t& address) const
{
    if (!isIPv4())
        return false;
    address = name.v4.sin_addr.s_addr;
    return true;
}

bool SocketAddress::isMulticast() const
{
    if (isIPv4())
        return (ntohl(name.v4.sin_addr.s_addr) >> 28) == 0xe;
    return isIPv6() && name.v6.sin6_addr.s6_addr[0] == 0xff;
}

bool SocketAddress::isLoopback() const
{
    if (isIPv4())
        return (ntohl(name.v4.sin_addr.s_addr) >> 24) == 127;
    return isIPv6() && IN6_IS_ADDR_LOOPBACK(&name.v6.sin6_addr);
}

bool SocketAddress::isBroadcast() const
{
    if (!isIPv4())
        return false;
    const std::uint32_t address = name.v4.sin_addr.s_addr;
    // All bits are set, so the value is the same in either byte order and needs no conversion.
    if (address == INADDR_BROADCAST)
        return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
    {
        // The flag is tested first because on Linux this field shares its storage with a
        // point-to-point peer's address.
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr
            || entry->ifa_broadaddr->sa_family != AF_INET)
            continue;
        sockaddr_in broadcast{};
        std::memcpy(&broadcast, entry->ifa_broadaddr, sizeof(broadcast));
        found = broadcast.sin_addr.s_addr == address;
    }
    // The loop ends through found rather than a return, so the list is freed on a match too.
    freeifaddrs(list);
    return found;
}

int SocketAddress::toText(char* text, int capacity, bool withPort) const
{
    if (text == nullptr || capacity <= 0)
        return 0;
    text[0] = '\0';
    // Asking for full room up front means nothing below is cut short, so the lengths snprintf
    // returns are the lengths written.
    if (capacity < maxTextSize || !isValid())
        return 0;
    int length = 0;
    if (isIPv4())
    {
        inet_ntop(AF_INET, &name.v4.sin_addr, text, static_cast<socklen_t>(capacity));
        length = static_cast<int>(std::strlen(text));
        if (withPort)
            length += std::snprintf(text + length, static_cast<size_t>(capacity - length), ":%u", getPort());
        return length;
    }
    // Brackets keep the port's colon apart from the address's own: "[fe80::1%eth0]:9000".
    if (withPort)
        text[length++] = '[';
    inet_ntop(AF_INET6, &name.v6.sin6_addr, text + length, static_cast<socklen_t>(capacity - length));
    length += static_cast<int>(std::strlen(text + length));
    if (name.v6.sin6_scope_id != 0)
    {
        char interfaceName[IF_NAMESIZE] = {};
        // An index without a name is written as a number, which scopeIndex can read back.
        if (if_indextoname(name.v6.sin6_scope_id, interfaceName) != nullptr)
            length += std::snprintf(text + length, static_cast<size_t>(capacity - length), "%%%s", interfaceName);
        else
            length += std::snprintf(text + length, static_cast<size_t>(capacity - length), "%%%u",
                                    name.v6.sin6_scope_id);
    }
    if (withPort)
        length += std::snprintf(text + length, static_cast<size_t>(capacity - length), "]:%u", getPort());
    return length;
}

std::string SocketAddress::toString() const
{
    char text[maxTextSize];
    const int length = toText(text, sizeof(text));
    return std::string(text, static_cast<size_t>(length));
}

std::string SocketAddress::toStringWithPort() const
{
    char text[maxTextSize];
    const int length = toText(text, sizeof(text), true);
    return std::string(text, static_cast<size_t>(length));
}

bool SocketAddress::operator==(const SocketAddress& other) const
{
    // Two empty addresses are equal. Port and scope count as well, so fe80::1%2 and fe80::1%3
    // differ.
    if (family() != other.family())
        return false;
    if (isIPv4())
        return name.v4.sin_addr.s_addr == other.name.v4.sin_addr.s_addr && name.v4.sin_port == other.name.v4.sin_port;
    if (isIPv6())
        return std::memcmp(&name.v6.sin6_addr, &other.name.v6.sin6_addr, sizeof(in6_addr)) == 0
               && name.v6.sin6_port == other.name.v6.sin6_port && name.v6.sin6_scope_id == other.name.v6.sin6_scope_id;
    return true;
}

/*
 * Picks the address to show to the user, and lists the others beside it. forThisMachine gathers
 * the host name's address and the system's interfaces and hands both to choose, which asks the
 * system for nothing itself. listInterfaces keeps interfaces that are down or loopback, with their
 * flags, and leaves it to choose to drop them.
 */
#include "forwarding/ReachableAddress.h"

#include "network/SocketAddress.h"
#include "network/UDPSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace
{
    // Text that does not parse counts as not loopback.
    bool isLoopbackAddress (const std::string& address)
    {
        SocketAddress parsed;
        return SocketAddress::parse (address, parsed) && parsed.isLoopback();
    }

    bool isIPv4Text (const std::string& address)
    {
        in_addr parsed {};
        return inet_pton (AF_INET, address.c_str(), &parsed) == 1;
    }

    // The address is tested as well as the flag, so a 127.x.x.x address is left out even on an
    // interface not marked as loopback.
    bool isUsable (const ReachableAddress::Interface& candidate)
    {
        return candidate.up && ! candidate.loopback && ! candidate.address.empty()
            && ! isLoopbackAddress (candidate.address);
    }
}

ReachableAddress::Choice ReachableAddress::choose (const std::string& hostAddress,
                                                   const std::vector<Interface>& interfaces)
{
    Choice choice;
    // Filled before any return, so the list is complete whichever address is shown.
    for (const auto& candidate : interfaces)
        if (isUsable (candidate))
            choice.all.push_back (candidate.name + ": " + candidate.address);

    if (! hostAddress.empty() && ! isLoopbackAddress (hostAddress))
    {
        choice.shown = hostAddress;
        return choice;
    }
    // The label shows IPv4, which every OSC tool takes; IPv6 addresses are in the list.
    for (const auto& candidate : interfaces)
    {
        if (isUsable (candidate) && isIPv4Text (candidate.address))
        {
            choice.shown = candidate.address;
            return choice;
        }
    }
    choice.shown = hostAddress;
    return choice;
}

std::vector<ReachableAddress::Interface> ReachableAddress::listInterfaces()
{
    std::vector<Interface> result;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and choose falls back to the host address.
    if (getifaddrs (&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An entry may carry no address at all, so the pointer is tested before the family is
        // read.
        if (entry->ifa_addr == nullptr
            || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6))
            continue;
        const auto size = static_cast<socklen_t> (entry->ifa_addr->sa_family == AF_INET ? sizeof (sockaddr_in)
                                                                                        : sizeof (sockaddr_in6));
        // A link-local IPv6 address comes with its interface, as it must be written to be reached.
        const auto address = SocketAddress::fromSystem (entry->ifa_addr, size);
        if (! address.isValid())
            continue;
        // The strings are copies, so they outlive the freeifaddrs call below.
        Interface found;
        found.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        found.address = address.toString();
        found.up = (entry->ifa_flags & IFF_UP) != 0;
        found.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back (std::move (found));
    }
    freeifaddrs (list);
    return result;
}

ReachableAddress::Choice ReachableAddress::forThisMachine()
{
    return choose (UDPSocket::getIpAddress(), listInterfaces());
}

#include "forwarding/ReachableAddress.h"

#include "network/UDPSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace
{
    bool isLoopbackAddress (const std::string& address)
    {
        in_addr parsed {};
        return inet_pton (AF_INET, address.c_str(), &parsed) == 1
            && (ntohl (parsed.s_addr) >> 24) == 127;
    }
}

ReachableAddress::Choice ReachableAddress::choose (const std::string& hostAddress,
                                                   const std::vector<Interface>& interfaces)
{
    Choice choice;
    for (const auto& candidate : interfaces)
        if (candidate.up && ! candidate.loopback && ! candidate.address.empty()
            && ! isLoopbackAddress (candidate.address))
            choice.all.push_back (candidate.name + ": " + candidate.address);

    if (! hostAddress.empty() && ! isLoopbackAddress (hostAddress))
    {
        choice.shown = hostAddress;
        return choice;
    }
    for (const auto& candidate : interfaces)
    {
        if (candidate.up && ! candidate.loopback && ! candidate.address.empty()
            && ! isLoopbackAddress (candidate.address))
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
    if (getifaddrs (&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*> (entry->ifa_addr);
        if (inet_ntop (AF_INET, &address->sin_addr, text, sizeof (text)) == nullptr)
            continue;
        Interface found;
        found.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        found.address = text;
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

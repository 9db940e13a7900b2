#pragma once

#include <string>
#include <vector>

/** The address to tell other devices to send OSC to. The host name often resolves only to
    127.0.0.1 or 127.0.1.1, which no other device can reach; then the first IPv4 address of a
    network interface that is up and not a loopback one is the useful answer. */
namespace ReachableAddress
{
    struct Interface
    {
        std::string name;
        std::string address;  // dotted IPv4, or IPv6 text (a link-local one with its scope)
        bool up = false;
        bool loopback = false;
    };

    struct Choice
    {
        std::string shown;               // the IPv4 address for the label; empty when there is none
        std::vector<std::string> all;    // "name: address" of every usable address, in order, IPv6 too
    };

    /** Pure: the host name's address when it is reachable from elsewhere, else the first usable
        interface's, else the host name's (loopback) address. */
    Choice choose (const std::string& hostAddress, const std::vector<Interface>& interfaces);

    /** The machine's interface addresses, IPv4 and IPv6, in the order the system lists them. */
    std::vector<Interface> listInterfaces();

    /** choose() over the host name's address and this machine's interfaces. */
    Choice forThisMachine();
}

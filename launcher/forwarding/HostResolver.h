#pragma once

#include "network/SocketAddress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/** Turns destination host texts into IPv4 or IPv6 addresses without making anyone wait for a name
    server.

    Numeric text of either family is answered at once. A host name is looked up on a look-up thread of its own (at
    most a few at a time, the rest queued), because a name server that does not answer holds a
    look-up for many seconds and no forwarding or message thread may wait that long. A look-up
    whose answer nobody holds any more is skipped; one under way when the resolver goes is left to
    finish on its own and its answer is dropped, so nothing ever waits for it or kills it.

    Threads: resolve() is for one owning thread (the message thread); an Answer is written once by
    a look-up thread and read by any thread. */
class HostResolver
{
public:
    /** Looks up one name; may block. Gives the address in network byte order. */
    using Lookup = std::function<bool (const std::string& name, std::uint32_t& address)>;
    /** The same for a name that may give an IPv4 or an IPv6 address (its port is not used). */
    using AddressLookup = std::function<bool (const std::string& name, SocketAddress& address)>;

    /** The address one host text resolved to; unset until (and unless) it resolves. Written
        once, by set or fail; read from any thread without a lock. */
    class Answer
    {
    public:
        /** The IPv4 address; false until resolved, and for an IPv6 answer. */
        bool get (std::uint32_t& address) const
        {
            // Acquire pairs with the release in set: the whole address is seen with the flag.
            const auto value = packed.load (std::memory_order_acquire);
            address = static_cast<std::uint32_t> (value);
            return (value & resolvedFlag) != 0 && (value & ipv6Flag) == 0;
        }

        /** The address of either family, with port 0; false until resolved. */
        bool get (SocketAddress& address) const
        {
            if ((packed.load (std::memory_order_acquire) & resolvedFlag) == 0)
                return false;
            address = full;  // written before the flag, and never again
            return true;
        }

        /** Whether it resolved to an IPv6 address. */
        bool isIPv6() const
        {
            const auto value = packed.load (std::memory_order_acquire);
            return (value & resolvedFlag) != 0 && (value & ipv6Flag) != 0;
        }

        void set (std::uint32_t address) { set (SocketAddress::fromIPv4 (address)); }

        void set (const SocketAddress& address)
        {
            std::uint32_t v4 = 0;
            const bool isV4 = address.getIPv4 (v4);
            full = address.withPort (0);
            packed.store (resolvedFlag | (isV4 ? std::uint64_t { v4 } : ipv6Flag), std::memory_order_release);
        }

        /** The text will never resolve: the look-up failed, or it is no host at all. */
        bool hasFailed() const { return (packed.load (std::memory_order_acquire) & failedFlag) != 0; }
        void fail() { packed.store (failedFlag, std::memory_order_release); }

    private:
        static constexpr std::uint64_t resolvedFlag = std::uint64_t { 1 } << 32;
        static constexpr std::uint64_t failedFlag = std::uint64_t { 1 } << 33;
        static constexpr std::uint64_t ipv6Flag = std::uint64_t { 1 } << 34;
        std::atomic<std::uint64_t> packed { 0 };
        SocketAddress full;
    };

    /** Asks the system's resolver for an IPv4 address only (UDPSocket::resolveAddress). */
    static bool systemLookup (const std::string& name, std::uint32_t& address);
    /** Asks the system's resolver for either family, IPv4 first (SocketAddress::resolve). */
    static bool systemAddressLookup (const std::string& name, SocketAddress& address);

    /** With the system's resolver, answering IPv4 and IPv6. */
    HostResolver();
    /** With a look-up of IPv4 addresses only. */
    explicit HostResolver (Lookup lookup);
    explicit HostResolver (AddressLookup lookup);

    /** The resolver the whole program shares, so that its cap on look-ups in flight holds for
        every destination together. */
    static std::shared_ptr<HostResolver> getShared();
    ~HostResolver();

    HostResolver (const HostResolver&) = delete;
    HostResolver& operator= (const HostResolver&) = delete;

    /** Returns at once. The answer is already set for numeric text of either family ("192.0.2.7",
        "::1", "[fe80::1%eth0]"), and already failed for an empty text or one with a colon that is
        no IPv6 address; for a name it is set by a look-up thread when the name resolves, and
        failed when it does not. */
    std::shared_ptr<const Answer> resolve (const std::string& host);

    /** Look-ups started and not yet finished (including abandoned ones). */
    int getNumLookupsRunning() const;

private:
    struct Queue;
    static void runLookups (std::shared_ptr<Queue> queue);

    // Shared with the look-up threads, which may outlive the resolver.
    std::shared_ptr<Queue> queue;
};

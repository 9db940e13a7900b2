#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/** Turns destination host texts into IPv4 addresses without making anyone wait for a name server.

    Dotted text is answered at once. A host name is looked up on a look-up thread of its own (at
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

    /** The address one host text resolved to; unset until (and unless) it resolves. */
    class Answer
    {
    public:
        bool get (std::uint32_t& address) const
        {
            // Acquire pairs with the release in set: the whole address is seen with the flag.
            const auto value = packed.load (std::memory_order_acquire);
            address = static_cast<std::uint32_t> (value);
            return (value & resolvedFlag) != 0;
        }

        void set (std::uint32_t address) { packed.store (resolvedFlag | address, std::memory_order_release); }

        /** The text will never resolve: the look-up failed, or it is no IPv4 host at all. */
        bool hasFailed() const { return (packed.load (std::memory_order_acquire) & failedFlag) != 0; }
        void fail() { packed.store (failedFlag, std::memory_order_release); }

    private:
        static constexpr std::uint64_t resolvedFlag = std::uint64_t { 1 } << 32;
        static constexpr std::uint64_t failedFlag = std::uint64_t { 1 } << 33;
        std::atomic<std::uint64_t> packed { 0 };
    };

    /** Asks the system's resolver (UDPSocket::resolveAddress). */
    static bool systemLookup (const std::string& name, std::uint32_t& address);

    explicit HostResolver (Lookup lookup = systemLookup);

    /** The resolver the whole program shares, so that its cap on look-ups in flight holds for
        every destination together. */
    static std::shared_ptr<HostResolver> getShared();
    ~HostResolver();

    HostResolver (const HostResolver&) = delete;
    HostResolver& operator= (const HostResolver&) = delete;

    /** Returns at once. The answer is already set for dotted text, and already failed for an
        empty text or an IPv6 address; for a name it is set by a look-up thread when the name
        resolves, and failed when it does not. */
    std::shared_ptr<const Answer> resolve (const std::string& host);

    /** Look-ups started and not yet finished (including abandoned ones). */
    int getNumLookupsRunning() const;

private:
    struct Queue;
    static void runLookups (std::shared_ptr<Queue> queue);

    // Shared with the look-up threads, which may outlive the resolver.
    std::shared_ptr<Queue> queue;
};

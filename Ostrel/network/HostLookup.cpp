/*
 * Turns host text into an IPv4 address without holding up the caller: dotted or empty text is
 * answered in the constructor, anything else by a detached thread. Both sides share one atomic
 * word with flags and address together, which get() polls.
 */
#include "network/HostLookup.h"

#include "network/UDPSocket.h"

#include <system_error>
#include <thread>

namespace
{
constexpr std::uint64_t resolvedFlag = std::uint64_t{1} << 32;
constexpr std::uint64_t failedFlag = std::uint64_t{1} << 33;

std::uint64_t lookUp(const std::string& host)
{
    std::uint32_t address = 0;
    return UDPSocket::resolveAddress(host, address) ? resolvedFlag | address : failedFlag;
}
}

HostLookup::HostLookup(const std::string& host) : answer(std::make_shared<Answer>())
{
    std::uint32_t address = 0;
    if (UDPSocket::parseDottedAddress(host, address))
    {
        answer->packed.store(resolvedFlag | address, std::memory_order_release);
        return;
    }
    if (host.empty())
    {
        answer->packed.store(failedFlag, std::memory_order_release);
        return;
    }
    try
    {
        // Release pairs with the acquire in get(): the whole address is seen with its flag.
        std::thread([shared = answer, host] { shared->packed.store(lookUp(host), std::memory_order_release); })
            .detach();
    }
    catch (const std::system_error&)
    {
        // Without a thread nobody would ever store an answer, and get() would report pending for
        // ever.
        answer->packed.store(failedFlag, std::memory_order_release);
    }
}

HostLookup::State HostLookup::get(std::uint32_t& address) const
{
    const std::uint64_t value = answer->packed.load(std::memory_order_acquire);
    address = static_cast<std::uint32_t>(value);
    if ((value & resolvedFlag) != 0)
        return State::resolved;
    return (value & failedFlag) != 0 ? State::failed : State::pending;
}

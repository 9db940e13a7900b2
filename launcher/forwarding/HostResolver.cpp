#include "forwarding/HostResolver.h"

#include "network/UDPSocket.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
    // Enough for a few destinations being typed at once; more would only crowd a slow name server.
    // The program shares one resolver, so this is the cap for the whole program.
    constexpr int maxLookupThreads = 4;
}

struct HostResolver::Queue
{
    explicit Queue (AddressLookup l) : lookup (std::move (l)) {}

    const AddressLookup lookup;
    std::mutex lock;  // guards pending and running
    std::deque<std::pair<std::string, std::weak_ptr<Answer>>> pending;
    int running = 0;
};

bool HostResolver::systemLookup (const std::string& name, std::uint32_t& address)
{
    return UDPSocket::resolveAddress (name, address);
}

bool HostResolver::systemAddressLookup (const std::string& name, SocketAddress& address)
{
    return SocketAddress::resolve (name, address);
}

HostResolver::HostResolver() : HostResolver (AddressLookup (systemAddressLookup))
{
}

HostResolver::HostResolver (Lookup lookup)
    : HostResolver (AddressLookup ([lookUp = std::move (lookup)] (const std::string& name, SocketAddress& address)
                                   {
                                       std::uint32_t v4 = 0;
                                       if (! lookUp || ! lookUp (name, v4))
                                           return false;
                                       address = SocketAddress::fromIPv4 (v4);
                                       return true;
                                   }))
{
}

HostResolver::HostResolver (AddressLookup lookup)
    : queue (std::make_shared<Queue> (std::move (lookup)))
{
}

std::shared_ptr<HostResolver> HostResolver::getShared()
{
    static const auto shared = std::make_shared<HostResolver>();
    return shared;
}

HostResolver::~HostResolver()
{
    // Nothing is waited for: answers still pending belong to destinations that are going too, so
    // the look-up threads skip them, and one blocked in a name server ends when it times out.
    const std::lock_guard<std::mutex> guard (queue->lock);
    queue->pending.clear();
}

std::shared_ptr<const HostResolver::Answer> HostResolver::resolve (const std::string& host)
{
    auto answer = std::make_shared<Answer>();
    SocketAddress address;
    if (SocketAddress::parse (host, address))
    {
        answer->set (address);
        return answer;
    }
    // A colon is in no host name: text with one that is no IPv6 address is nothing to look up.
    if (host.empty() || host.find (':') != std::string::npos)
    {
        answer->fail();
        return answer;
    }

    const std::lock_guard<std::mutex> guard (queue->lock);
    queue->pending.emplace_back (host, answer);
    if (queue->running < maxLookupThreads)
    {
        try
        {
            std::thread (runLookups, queue).detach();
            ++queue->running;
        }
        catch (const std::system_error&)
        {
            // No thread now: the request waits for the next look-up thread that starts.
        }
    }
    return answer;
}

int HostResolver::getNumLookupsRunning() const
{
    const std::lock_guard<std::mutex> guard (queue->lock);
    return queue->running;
}

void HostResolver::runLookups (std::shared_ptr<Queue> queue)
{
    for (;;)
    {
        std::string name;
        std::shared_ptr<Answer> answer;
        {
            const std::lock_guard<std::mutex> guard (queue->lock);
            while (! queue->pending.empty() && answer == nullptr)
            {
                answer = queue->pending.front().second.lock();
                name = std::move (queue->pending.front().first);
                queue->pending.pop_front();
            }
            if (answer == nullptr)
            {
                --queue->running;
                return;
            }
        }

        SocketAddress address;
        if (queue->lookup && queue->lookup (name, address) && address.isValid())
            answer->set (address);
        else
            answer->fail();
    }
}

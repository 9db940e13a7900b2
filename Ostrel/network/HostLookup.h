#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// One destination host text, looked up without making its owner wait: dotted IPv4 text at once,
// a host name on a thread of its own. A name server that does not answer holds a look-up for
// seconds, and one that answers "no such name" still takes a round trip, so no frame loop may
// look a name up itself. The look-up thread may outlive the object; its answer is then dropped.
//
// Threads: the owner constructs and calls get(); the look-up thread writes the answer once.
class HostLookup
{
public:
    enum class State
    {
        pending,
        resolved,
        failed
    };

    explicit HostLookup(const std::string& host);

    // The address in network byte order once resolved.
    State get(std::uint32_t& address) const;

private:
    struct Answer
    {
        // Bit 33: failed; bit 32: resolved; the low 32 bits: the address. Written once.
        std::atomic<std::uint64_t> packed{0};
    };
    std::shared_ptr<Answer> answer;
};

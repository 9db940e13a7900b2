// libFuzzer target for the filter-and-rewrite path of a patch-bay wire: any bytes, as a datagram
// might bring them, go through filters made from a few fixed routes. Built and run by
// scripts/fuzz.sh.
//
// Besides crashes and sanitizer reports it checks what a filter lets through: it fits the room it
// was given, is whole OSC (a multiple of four bytes that the same filter, without its rewrite,
// lets through untouched), and only ever shrinks when nothing is rewritten.

#include "network/OscPacketFilter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Route
{
    std::vector<const char*> patterns;
    const char* from;
    const char* to;
};

const Route routes[] = {
    {{"/player/*/?", "/highScore"}, nullptr, nullptr},
    {{"//x", "/entity[0-7]/{position,colour}/[!a-c]"}, nullptr, nullptr},
    {{"/*"}, "/player", "/blimmer/left/player"},
    {{}, "/", "/right"},
    {{"/a*b*c*d*e"}, "/a", "/"},
};

OSC::PacketFilter make(const Route& route, bool withRewrite)
{
    OSC::PacketFilter filter;
    std::string error;
    for (const char* pattern : route.patterns)
        require(filter.addPattern(pattern, error));
    if (withRewrite && route.from != nullptr)
        require(filter.setRewrite(route.from, route.to, error));
    else if (route.patterns.empty())
        require(filter.addPattern("//*", error)); // lets all OSC through, as the rewrite alone would
    return filter;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 16383)
        return 0;
    const Route& route = routes[data[0] % (sizeof(routes) / sizeof(routes[0]))];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);

    static std::vector<char> out(70000), again(70000);
    const int capacity = 65507;

    const auto rewriting = make(route, true);
    const auto filtering = make(route, false);

    int outLength = -1;
    const auto outcome = rewriting.apply(bytes, length, out.data(), capacity, outLength);
    if (outcome == OSC::PacketFilter::Outcome::held)
        return 0;
    const char* passed = outcome == OSC::PacketFilter::Outcome::changed ? out.data() : bytes;
    const int passedLength = outcome == OSC::PacketFilter::Outcome::changed ? outLength : length;
    require(passedLength > 0 && passedLength <= capacity && passedLength % 4 == 0);
    if (route.from == nullptr)
        require(passedLength <= length);

    // Without the rewrite, what passed once passes again untouched: it is whole OSC, and every
    // element left in it matches.
    if (route.from == nullptr)
    {
        int againLength = -1;
        require(filtering.apply(passed, passedLength, again.data(), capacity, againLength)
                == OSC::PacketFilter::Outcome::unchanged);
    }
    return 0;
}

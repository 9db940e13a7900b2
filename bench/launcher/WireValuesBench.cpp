// What a wire's filter costs the forwarding thread per datagram, measured on the filter alone as
// that thread calls it (processor time of this one thread, allocations counted through operator
// new while the benchmark runs).
//
// Bounded routes: the costliest route a wire may hold (as many patterns as a route may have, each
// of as many steps as a pattern may have, all stars) fed its worst datagram (one message whose
// address is nearly 64 KB of what the stars match), against the same datagram on a wire with one
// plain pattern, and against a plain wire, which forwards the datagram as it came: its cost here
// is one copy of the datagram, which is all a plain wire does with it beyond the send.
#include "forwarding/WireFilter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

static std::atomic<std::uint64_t> allocationCount { 0 };

// GCC takes the free() of a block from this malloc() for a mismatch once both are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new (std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* block = std::malloc (size > 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete (void* block) noexcept { std::free (block); }
void operator delete (void* block, std::size_t) noexcept { std::free (block); }
#pragma GCC diagnostic pop

namespace
{
    void appendPadded (std::string& to, const std::string& text)
    {
        to += text;
        to.append (4 - text.size() % 4, '\0');
    }

    void appendBigEndian (std::string& to, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            to += static_cast<char> ((value >> shift) & 0xff);
    }

    std::string floatMessage (const std::string& address, float value)
    {
        std::string bytes;
        appendPadded (bytes, address);
        appendPadded (bytes, ",f");
        std::uint32_t bits;
        std::memcpy (&bits, &value, 4);
        appendBigEndian (bytes, bits);
        return bytes;
    }

    std::unique_ptr<WireFilter> compiled (const WireFilter::Route& route)
    {
        juce::String error;
        auto filter = WireFilter::compile (route, error);
        if (filter == nullptr)
            std::abort();
        return filter;
    }

    WireFilter::Route costliestRoute()
    {
        WireFilter::Route route;
        juce::String stars ("/");
        while (stars.length() < OSC::AddressPattern::maxSteps - 8)
            stars << "*a";
        for (int i = 0; i < OSC::PacketFilter::maxPatterns; ++i)
            route.patterns.add (stars + "b" + juce::String (i));
        return route;
    }

    const std::string& worstDatagram()
    {
        static const std::string bytes = floatMessage ("/" + std::string (65000, 'a'), 1.0f);
        return bytes;
    }

    void runFilter (benchmark::State& state, const WireFilter& filter, const std::string& datagram)
    {
        std::vector<char> out (65536);
        const auto allocationsBefore = allocationCount.load();
        for (auto _ : state)
        {
            int length = 0;
            benchmark::DoNotOptimize (filter.apply (datagram.data(), static_cast<int> (datagram.size()), out.data(),
                                                    static_cast<int> (out.size()), length));
            benchmark::ClobberMemory();
        }
        state.counters["allocations"] = static_cast<double> (allocationCount.load() - allocationsBefore);
        state.counters["too costly"] = static_cast<double> (filter.getCounts().tooCostly);
    }
}

static void RouteAtTheBoundOnItsWorstDatagram (benchmark::State& state)
{
    const auto filter = compiled (costliestRoute());
    runFilter (state, *filter, worstDatagram());
}
BENCHMARK (RouteAtTheBoundOnItsWorstDatagram)->Unit (benchmark::kMicrosecond);

static void RouteOfOnePlainPatternOnTheSameDatagram (benchmark::State& state)
{
    WireFilter::Route route;
    route.patterns.add ("/player/position/x");
    const auto filter = compiled (route);
    runFilter (state, *filter, worstDatagram());
}
BENCHMARK (RouteOfOnePlainPatternOnTheSameDatagram)->Unit (benchmark::kMicrosecond);

static void PlainWireOnTheSameDatagram (benchmark::State& state)
{
    const auto& datagram = worstDatagram();
    std::vector<char> out (65536);
    for (auto _ : state)
    {
        std::memcpy (out.data(), datagram.data(), datagram.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (PlainWireOnTheSameDatagram)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();

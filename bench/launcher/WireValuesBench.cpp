// What a wire's filter costs the forwarding thread per datagram, measured on the filter alone as
// that thread calls it (processor time of this one thread, allocations counted through operator
// new while the benchmark runs).
//
// Bounded routes: the costliest route a wire may hold (as many patterns as a route may have, each
// of as many steps as a pattern may have, all stars) fed its worst datagram (one message whose
// address is nearly 64 KB of what the stars match), against the same datagram on a wire with one
// plain pattern, and against a plain wire, which forwards the datagram as it came: its cost here
// is one copy of the datagram, which is all a plain wire does with it beyond the send. Then, in a
// real PatchBay on 127.0.0.1, the send-to-arrival latency of another box's datagrams (176 bytes,
// one in flight, on a plain wire) while a sender floods the box whose wire holds that route with
// its worst datagram as fast as it can, against the same flood on a plain wire, and no flood.
//
// Shaped values, with the game's traffic mix (a tick: the "/player" bundle and the eight "/entity"
// bundles, five one-float messages each): a wire turning every position into an integer from 0 to
// 127 (scale, clip, convert), one thinning every address to 30 a second at 60 ticks a second on
// explicit times (the held values taken when due, as the loop's timers would), and one holding
// back repeats, and the listen box's current state kept, against one copy of each datagram; per
// datagram.
#include "forwarding/PatchBay.h"
#include "forwarding/WireFilter.h"
#include "forwarding/engine/AddressState.h"

#include "network/OscBundle.h"

#include "LoopbackSocket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"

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

static void AnotherBoxBesideAFloodedRouteAtTheBound (benchmark::State& state)
{
    // 0: no flood; 1: the flood on the route at the bound; 2: the same flood on a plain wire.
    const bool flooded = state.range (0) != 0;
    const bool routed = state.range (0) != 2;
    PatchBay bay;
    TestSupport::UdpReceiver hostileSink, pingSink, pinger;
    const auto hostile = bay.addListenPort ("hostile", 0);
    const auto pings = bay.addListenPort ("pings", 0);
    const auto hostileWire = bay.addWire (hostile, bay.addSendPort ("sink", "127.0.0.1", hostileSink.port()));
    bay.addWire (pings, bay.addSendPort ("pinged", "127.0.0.1", pingSink.port()));
    if (routed && bay.setWireRoute (hostileWire, costliestRoute()).isNotEmpty())
    {
        state.SkipWithError ("the route at the bound is refused");
        return;
    }
    const auto hostilePort = bay.getListenPort (hostile)->boundPort;
    const auto pingPort = bay.getListenPort (pings)->boundPort;

    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> floodSent { 0 };
    std::thread flood;
    if (flooded)
        flood = std::thread ([&]
        {
            TestSupport::UdpReceiver sender;
            while (! stop.load (std::memory_order_relaxed))
            {
                sender.sendTo (hostilePort, worstDatagram());
                floodSent.fetch_add (1, std::memory_order_relaxed);
            }
        });
    const std::string ping (176, 'p');
    std::vector<double> microseconds;
    std::string got;
    for (auto _ : state)
    {
        const auto sent = std::chrono::steady_clock::now();
        pinger.sendTo (pingPort, ping);
        if (pingSink.receive (got, 2000))
            microseconds.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - sent).count());
    }
    stop = true;
    if (flood.joinable())
        flood.join();
    if (microseconds.empty())
        return;
    std::sort (microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
    state.counters["max_us"] = microseconds.back();
    state.counters["arrived"] = static_cast<double> (microseconds.size());
    state.counters["flood sent"] = static_cast<double> (floodSent.load());
    state.counters["flood held"] = static_cast<double> (bay.getWireTraffic (hostileWire).filtered);
    state.counters["flood forwarded"] = static_cast<double> (bay.getWireTraffic (hostileWire).sent);
}
BENCHMARK (AnotherBoxBesideAFloodedRouteAtTheBound)->ArgName ("flood")->Arg (0)->Arg (1)->Arg (2)->Iterations (5000)->UseRealTime()
    ->Unit (benchmark::kMicrosecond);

namespace
{
    std::vector<std::string> gameTick()
    {
        std::vector<std::string> tick;
        const char* const suffixes[] = { "/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b" };
        for (int entity = -1; entity < 8; ++entity)
        {
            const auto prefix = entity < 0 ? std::string ("/player") : "/entity" + std::to_string (entity);
            OSC::Bundle bundle;
            for (const auto* suffix : suffixes)
            {
                auto* message = new OSC::Message();
                message->setAddress (prefix + suffix);
                message->addFloat (0.25f + 0.01f * static_cast<float> (entity));
                bundle.addMessage (message, true);
            }
            tick.emplace_back (bundle.getData(), static_cast<size_t> (bundle.getSize()));
        }
        return tick;
    }

    ValueMaps::Map mapOf (ValueMaps::Map::Kind kind, const char* pattern)
    {
        ValueMaps::Map map;
        map.kind = kind;
        map.pattern = pattern;
        if (kind == ValueMaps::Map::Kind::values)
        {
            map.from = "0 1";
            map.to = "0 127";
            map.clip = "both";
            map.type = "i";
        }
        if (kind == ValueMaps::Map::Kind::thin)
            map.rate = "30";
        return map;
    }

    void runTicks (benchmark::State& state, const WireFilter& filter, bool timed)
    {
        const auto tick = gameTick();
        std::vector<char> out (65536);
        auto now = ValueThinner::Clock::time_point() + std::chrono::hours (1);
        std::int64_t datagrams = 0, held = 0, late = 0;
        const auto allocationsBefore = allocationCount.load();
        for (auto _ : state)
        {
            if (auto* thinner = filter.getThinner())
                thinner->takeDue (now, [&late] (const char*, int) { ++late; });
            for (const auto& datagram : tick)
            {
                int length = 0;
                const auto outcome = timed ? filter.apply (datagram.data(), static_cast<int> (datagram.size()), out.data(),
                                                           static_cast<int> (out.size()), length, now)
                                           : filter.apply (datagram.data(), static_cast<int> (datagram.size()), out.data(),
                                                           static_cast<int> (out.size()), length);
                held += outcome == WireFilter::Outcome::held;
                benchmark::DoNotOptimize (out.data());
            }
            datagrams += static_cast<std::int64_t> (tick.size());
            now += std::chrono::nanoseconds (1000000000 / 60);
        }
        state.SetItemsProcessed (datagrams);
        state.counters["ns per datagram"] = benchmark::Counter (static_cast<double> (datagrams), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["allocations"] = static_cast<double> (allocationCount.load() - allocationsBefore);
        state.counters["held"] = static_cast<double> (held);
        state.counters["sent when due"] = static_cast<double> (late);
    }
}

static void GameTickCopied (benchmark::State& state)
{
    const auto tick = gameTick();
    std::vector<char> out (65536);
    std::int64_t datagrams = 0;
    for (auto _ : state)
    {
        for (const auto& datagram : tick)
        {
            std::memcpy (out.data(), datagram.data(), datagram.size());
            benchmark::ClobberMemory();
        }
        datagrams += static_cast<std::int64_t> (tick.size());
    }
    state.SetItemsProcessed (datagrams);
    state.counters["ns per datagram"] = benchmark::Counter (static_cast<double> (datagrams), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (GameTickCopied);

static void GameTickEveryPositionToMidi (benchmark::State& state)
{
    WireFilter::Route route;
    route.maps = { mapOf (ValueMaps::Map::Kind::values, "/*/position/?") };
    runTicks (state, *compiled (route), false);
}
BENCHMARK (GameTickEveryPositionToMidi);

static void GameTickEveryAddressThinnedTo30 (benchmark::State& state)
{
    WireFilter::Route route;
    route.maps = { mapOf (ValueMaps::Map::Kind::thin, "/*/*/?") };
    runTicks (state, *compiled (route), true);
}
BENCHMARK (GameTickEveryAddressThinnedTo30);

static void GameTickEveryAddressOnChange (benchmark::State& state)
{
    WireFilter::Route route;
    route.maps = { mapOf (ValueMaps::Map::Kind::onChange, "/*/*/?") };
    runTicks (state, *compiled (route), false);
}
BENCHMARK (GameTickEveryAddressOnChange);

/** What a listen box's current state costs the forwarding thread: the last value of each message
    of the tick kept, as the router keeps it for every burst, against one copy of each datagram
    (GameTickCopied). */
static void GameTickStateKept (benchmark::State& state)
{
    const auto tick = gameTick();
    AddressState kept;
    std::int64_t datagrams = 0;
    kept.take (tick.front().data(), static_cast<int> (tick.front().size()));  // its storage is made on the first
    const auto allocationsBefore = allocationCount.load();
    for (auto _ : state)
    {
        for (const auto& datagram : tick)
            kept.take (datagram.data(), static_cast<int> (datagram.size()));
        datagrams += static_cast<std::int64_t> (tick.size());
    }
    const auto allocations = allocationCount.load() - allocationsBefore;
    state.SetItemsProcessed (datagrams);
    state.counters["ns per datagram"] = benchmark::Counter (static_cast<double> (datagrams), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double> (allocations);
    state.counters["addresses"] = kept.size();
}
BENCHMARK (GameTickStateKept);

BENCHMARK_MAIN();

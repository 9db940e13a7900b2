// The game's 176-byte "/player" bundle (five messages of one float each), encoded and decoded by
// our OSC classes, by liblo and by oscpack on the same work, with our time as a ratio of theirs.
//
//   build/bin/bench_network [--benchmark_repetitions=5]

#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include "MedianTimes.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
// The three arrays are matched by index: message i carries addresses[i] and the one float
// values[i], whichever library builds it, so the peers encode the same work.
const char* const addresses[5] = {"/player/position/x", "/player/position/y", "/player/colour/r", "/player/colour/g",
                                  "/player/colour/b"};
const float values[5] = {0.5f, 0.25f, 0.9f, 0.1f, 0.3f};
// Ready-made strings for setAddress, so that the timed loop of encodeFreshOstrel does not build a
// std::string from a literal for each message.
const std::string addressStrings[5] = {addresses[0], addresses[1], addresses[2], addresses[3], addresses[4]};
// 16 bytes of bundle header and time tag, then 32 for each message: 4 of size, 20 of address (18
// or 16 characters, zero-ended and padded to a multiple of 4), 4 of type tags and 4 of float. 16 +
// 5 * 32 = 176. The peers' output buffers have exactly this size, so a change to the addresses or
// the message count must change it too.
constexpr int bundleSize = 176;

// --- Ostrel ---

// As the game sends: a fresh bundle owning five fresh messages, encoded once, destroyed.
void encodeFreshOstrel(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Declared inside the loop, so construction and destruction are both part of the measured
        // time.
        OSC::Bundle bundle;
        for (int i = 0; i < 5; ++i)
        {
            auto* message = new OSC::Message();
            message->setAddress(addressStrings[i]);
            message->addFloat(values[i]);
            bundle.addMessage(message, true);
        }
        const int size = bundle.getSize();
        benchmark::DoNotOptimize(bundle.getData());
        benchmark::DoNotOptimize(size);
    }
}

void fillOstrel(OSC::Bundle& bundle)
{
    for (int i = 0; i < 5; ++i)
    {
        auto* message = new OSC::Message();
        message->setAddress(addressStrings[i]);
        message->addFloat(values[i]);
        bundle.addMessage(message, true);
    }
}

// Building the messages happens before the loop; the time covers only getSize and getData on a
// bundle that does not change between iterations.
void encodeReusedOstrel(benchmark::State& state)
{
    OSC::Bundle bundle;
    fillOstrel(bundle);
    for (auto _ : state)
    {
        const int size = bundle.getSize();
        benchmark::DoNotOptimize(bundle.getData());
        benchmark::DoNotOptimize(size);
    }
}

// The common input of all three decode benchmarks, so that each library reads identical bytes.
std::string encodedBundle()
{
    OSC::Bundle bundle;
    fillOstrel(bundle);
    const int size = bundle.getSize();
    // The length is passed because OSC data contains zero bytes: without it the string would end
    // after "#bundle". The copy also outlives the local bundle.
    return std::string(bundle.getData(), static_cast<size_t>(size));
}

// As the game receives: decode the datagram, then read each message's address and first float.
void decodeOstrel(benchmark::State& state)
{
    const std::string bytes = encodedBundle();
    for (auto _ : state)
    {
        const OSC::Bundle bundle(bytes.data(), static_cast<int>(bytes.size()));
        for (int i = 0; i < bundle.getNumMessages(); ++i)
        {
            const OSC::Message* message = bundle.getMessage(i);
            benchmark::DoNotOptimize(message->getAddressView().data());
            // Index 0 is read unchecked; fillOstrel gives every message one float.
            benchmark::DoNotOptimize(message->getFloats()[0]);
        }
    }
}

// --- liblo ---

lo_bundle buildLiblo()
{
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    for (int i = 0; i < 5; ++i)
    {
        lo_message message = lo_message_new();
        lo_message_add_float(message, values[i]);
        lo_bundle_add_message(bundle, addresses[i], message);
    }
    return bundle;
}

void encodeFreshLiblo(benchmark::State& state)
{
    char buffer[bundleSize];
    for (auto _ : state)
    {
        // The caller of buildLiblo owns the result. The recursive free below releases the messages
        // along with the bundle.
        lo_bundle bundle = buildLiblo();
        // liblo stores the encoded length here and does not take it as a limit, so the buffer
        // itself must be large enough for the whole bundle.
        size_t size = sizeof(buffer);
        benchmark::DoNotOptimize(lo_bundle_serialise(bundle, buffer, &size));
        lo_bundle_free_recursive(bundle);
    }
}

void encodeReusedLiblo(benchmark::State& state)
{
    char buffer[bundleSize];
    lo_bundle bundle = buildLiblo();
    for (auto _ : state)
    {
        size_t size = sizeof(buffer);
        benchmark::DoNotOptimize(lo_bundle_serialise(bundle, buffer, &size));
    }
    lo_bundle_free_recursive(bundle);
}

int readLibloMessage(const char* path, const char*, lo_arg** argv, int argc, lo_message, void*)
{
    benchmark::DoNotOptimize(path);
    if (argc > 0)
        benchmark::DoNotOptimize(argv[0]->f);
    // Zero tells liblo that the message is handled and no further method need be tried.
    return 0;
}

// liblo decodes bundles only by dispatching them through a server to a handler.
void decodeLiblo(benchmark::State& state)
{
    std::string bytes = encodedBundle();
    // A null port lets the system choose a free one. Nothing is sent to it: the loop hands the
    // bytes straight to the dispatcher.
    lo_server server = lo_server_new(nullptr, nullptr);
    // Null path and null type string match every message, so one handler receives all five.
    lo_server_add_method(server, nullptr, nullptr, readLibloMessage, nullptr);
    for (auto _ : state)
        lo_server_dispatch_data(server, bytes.data(), bytes.size());
    lo_server_free(server);
}

// --- oscpack: streams into a buffer that already exists; there are no objects to build ---

void streamOscpack(osc::OutboundPacketStream& stream)
{
    stream << osc::BeginBundleImmediate;
    for (int i = 0; i < 5; ++i)
        stream << osc::BeginMessage(addresses[i]) << values[i] << osc::EndMessage;
    stream << osc::EndBundle;
}

void encodeFreshOscpack(benchmark::State& state)
{
    char buffer[bundleSize];
    for (auto _ : state)
    {
        osc::OutboundPacketStream stream(buffer, sizeof(buffer));
        streamOscpack(stream);
        benchmark::DoNotOptimize(stream.Data());
    }
}

void encodeReusedOscpack(benchmark::State& state)
{
    char buffer[bundleSize];
    osc::OutboundPacketStream stream(buffer, sizeof(buffer));
    for (auto _ : state)
    {
        // Rewinds to the start of the buffer. Without it the second pass would be written after
        // the first 176 bytes, and oscpack throws when the buffer is full.
        stream.Clear();
        streamOscpack(stream);
        benchmark::DoNotOptimize(stream.Data());
    }
}

void decodeOscpack(benchmark::State& state)
{
    const std::string bytes = encodedBundle();
    for (auto _ : state)
    {
        // The packet refers to these bytes without copying them, so they must outlive it and the
        // elements read from it.
        const osc::ReceivedPacket packet(bytes.data(), static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
        const osc::ReceivedBundle bundle(packet);
        for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element)
        {
            const osc::ReceivedMessage message(*element);
            benchmark::DoNotOptimize(message.AddressPattern());
            benchmark::DoNotOptimize(message.ArgumentsBegin()->AsFloat());
        }
    }
}

// Prints the usual table, then our time as a ratio of each peer's (CPU time; the median when
// repetitions are asked for).
class RatioReporter : public MedianTimesReporter
{
public:
    RatioReporter() : MedianTimesReporter(true) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        struct Goal
        {
            const char* work;
            double vsLiblo;
            double vsOscpack; // 0: no goal against oscpack
        };
        // The work names must equal the part before the slash in the registered benchmark names,
        // since the rows are looked up by them.
        const Goal goals[] = {{"encodeFresh", 1.0, 1.5}, {"encodeReused", 1.0, 0}, {"decode", 1.0, 3.0}};
        std::printf("\nOstrel time as a ratio of the peer's time (below 1: Ostrel is faster)\n");
        std::printf("%-14s %10s %8s %10s %8s\n", "work", "/liblo", "goal", "/oscpack", "goal");
        for (const Goal& goal : goals)
        {
            const std::string work = goal.work;
            const double ours = times[work + "/Ostrel"];
            const double liblo = times[work + "/liblo"];
            const double oscpack = times[work + "/oscpack"];
            // Looking up an absent name in the map yields 0, so a row is left out, with no
            // division by zero, when a filter or an error has removed any of its three benchmarks.
            if (ours <= 0 || liblo <= 0 || oscpack <= 0)
                continue;
            const double toLiblo = ours / liblo;
            const double toOscpack = ours / oscpack;
            // The dash stays where there is no goal, as for encodeReused. For decode, a ratio of
            // 2.5 gives "<3.0 met"; the comparison is strict, so exactly 3.0 is missed.
            char oscpackGoal[32] = "-";
            if (goal.vsOscpack > 0)
                std::snprintf(oscpackGoal, sizeof(oscpackGoal), "<%.1f %s", goal.vsOscpack,
                              toOscpack < goal.vsOscpack ? "met" : "MISSED");
            std::printf("%-14s %10.2f %8s %10.2f %8s\n", goal.work, toLiblo,
                        toLiblo < goal.vsLiblo ? "<1 met" : "<1 MISSED", toOscpack, oscpackGoal);
        }
    }

};
} // namespace

BENCHMARK(encodeFreshOstrel)->Name("encodeFresh/Ostrel");
BENCHMARK(encodeFreshLiblo)->Name("encodeFresh/liblo");
BENCHMARK(encodeFreshOscpack)->Name("encodeFresh/oscpack");
BENCHMARK(encodeReusedOstrel)->Name("encodeReused/Ostrel");
BENCHMARK(encodeReusedLiblo)->Name("encodeReused/liblo");
BENCHMARK(encodeReusedOscpack)->Name("encodeReused/oscpack");
BENCHMARK(decodeOstrel)->Name("decode/Ostrel");
BENCHMARK(decodeLiblo)->Name("decode/liblo");
BENCHMARK(decodeOscpack)->Name("decode/oscpack");

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so whatever remains is reported as unrecognised
    // and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A missed goal shows only in the table; the exit status is still 0.
    return 0;
}

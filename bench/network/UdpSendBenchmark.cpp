// Sending a burst of sixteen 176-byte datagrams (the game's "/player" bundle size) through
// UDPSocket::sendBurst, by the IPv4 call and by the address call of either family, against a
// plain connected socket doing the same with sendmmsg, in the same run; times as ratios of the
// plain socket's. The receivers never read, so the system drops what overflows their queues:
// only the sending side is measured.
//
//   build/bin/bench_udp_send [--benchmark_repetitions=5]

#include "network/SocketAddress.h"
#include "network/UDPSocket.h"

#include "MedianTimes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Each benchmark opens a receiver on a loopback address, prepares one burst of datagrams and then
// times nothing but the repeated send call. The plain variant builds its own message headers,
// while the other two hand the same payload to UDPSocket. Medians gathered under the registered
// benchmark names are paired up once the runs end and printed as ratios. Those names therefore tie
// the registrations to the reporter's table.
constexpr int burst = 16;
constexpr int datagramSize = 176;

// A socket that holds a port and never reads.
struct Sink
{
    explicit Sink(const char* text)
    {
        SocketAddress::parse(text, address);
        handle = socket(address.family(), SOCK_DGRAM, 0);
        bind(handle, address.get(), address.getSize());
        sockaddr_in6 name{};
        socklen_t size = sizeof(name);
        // Reads back the bound name, so that address carries the port the senders must aim at.
        getsockname(handle, reinterpret_cast<sockaddr*>(&name), &size);
        address = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&name), size);
    }
    ~Sink() { close(handle); }
    SocketAddress address;
    int handle = -1;
};

struct Burst
{
    Burst()
    {
        std::memset(bytes, 'p', sizeof(bytes));
        // The slots are built from this object's own bytes, so a Burst has to outlive the sends
        // that use it.
        for (int i = 0; i < burst; ++i)
            slots[i] = {bytes[i], datagramSize, datagramSize};
    }
    char bytes[burst][datagramSize];
    UDPSocket::BurstSlot slots[burst];
};

void plain(benchmark::State& state, const char* at)
{
    const Sink sink(at);
    Burst data;
    const int handle = socket(sink.address.family(), SOCK_DGRAM, 0);
    // Connecting fixes the destination once, which lets the message headers leave their address
    // empty.
    connect(handle, sink.address.get(), sink.address.getSize());
    mmsghdr messages[burst];
    iovec pieces[burst];
    for (int i = 0; i < burst; ++i)
    {
        pieces[i] = {data.bytes[i], datagramSize};
        // Zeroing first clears the destination, control data and flags; only the payload piece is
        // then filled in.
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // The headers are built once and reused, keeping setup out of the measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(sendmmsg(handle, messages, burst, 0));
    close(handle);
    // Counts 16 items per iteration, so 1,000 iterations are reported as 16,000 datagrams.
    state.SetItemsProcessed(state.iterations() * burst);
}

void byIPv4Call(benchmark::State& state)
{
    const Sink sink("127.0.0.1");
    Burst data;
    UDPSocket socket;
    // The IPv4 call takes only an address, so the port has to be set on the socket beforehand.
    socket.setPort(sink.address.getPort());
    std::uint32_t address = 0;
    sink.address.getIPv4(address);
    for (auto _ : state)
        benchmark::DoNotOptimize(socket.sendBurst(data.slots, burst, address));
    state.SetItemsProcessed(state.iterations() * burst);
}

void byAddress(benchmark::State& state, const char* at)
{
    const Sink sink(at);
    Burst data;
    UDPSocket socket;
    socket.setPort(sink.address.getPort());
    // With port 0 here, the sink's port is given only through setPort, as in the IPv4 call.
    const SocketAddress destination = sink.address.withPort(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(socket.sendBurst(data.slots, burst, destination));
    state.SetItemsProcessed(state.iterations() * burst);
}

void plainIPv4(benchmark::State& state) { plain(state, "127.0.0.1"); }
void plainIPv6(benchmark::State& state) { plain(state, "::1"); }
void addressIPv4(benchmark::State& state) { byAddress(state, "127.0.0.1"); }
void addressIPv6(benchmark::State& state) { byAddress(state, "::1"); }

class RatioReporter : public MedianTimesReporter
{
public:
    RatioReporter() : MedianTimesReporter(false) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const struct
        {
            // Both names must match the registered ones exactly, as they are the keys into times.
            const char* ours;
            const char* plain;
        } pairs[] = {{"sendBurst/IPv4 call", "sendmmsg/IPv4"},
                     {"sendBurst/address IPv4", "sendmmsg/IPv4"},
                     {"sendBurst/address IPv6", "sendmmsg/IPv6"}};
        std::printf("\nsendBurst time as a ratio of a plain connected socket's sendmmsg (1: no cost added)\n");
        for (const auto& pair : pairs)
        {
            const double ours = times[pair.ours];
            const double plain = times[pair.plain];
            // Skips pairs without both times and avoids dividing by zero: with
            // --benchmark_filter=IPv6 only the last pair is printed. A time of 1.2 against 1.0
            // prints 1.200, a fifth slower than the plain socket.
            if (ours > 0 && plain > 0)
                std::printf("%-24s / %-14s %6.3f\n", pair.ours, pair.plain, ours / plain);
        }
    }

};
} // namespace

BENCHMARK(plainIPv4)->Name("sendmmsg/IPv4");
BENCHMARK(byIPv4Call)->Name("sendBurst/IPv4 call");
BENCHMARK(addressIPv4)->Name("sendBurst/address IPv4");
BENCHMARK(plainIPv6)->Name("sendmmsg/IPv6");
BENCHMARK(addressIPv6)->Name("sendBurst/address IPv6");

int main(int argc, char** argv)
{
    // Takes the library's own options out of argv, so whatever remains afterwards is unrecognized
    // and ends the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

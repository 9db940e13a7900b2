#pragma once

// liblo as an independent OSC peer: what it reads from our bytes, and what it writes for us to read.

#include <lo/lo.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace LibloPeer
{

// One argument as liblo saw it.
struct Argument
{
    char type = 0;
    std::int32_t i = 0;
    float f = 0;
    std::string s;
    std::uint32_t m = 0; // the four MIDI bytes as one big-endian word

    bool operator==(const Argument& other) const
    {
        return type == other.type && i == other.i && std::memcmp(&f, &other.f, 4) == 0 && s == other.s && m == other.m;
    }
};

inline Argument intArg(std::int32_t v) { Argument a; a.type = 'i'; a.i = v; return a; }
inline Argument floatArg(float v) { Argument a; a.type = 'f'; a.f = v; return a; }
inline Argument stringArg(const std::string& v) { Argument a; a.type = 's'; a.s = v; return a; }
inline Argument midiArg(std::uint32_t v) { Argument a; a.type = 'm'; a.m = v; return a; }

struct ReadMessage
{
    std::string path;
    std::string types; // without the leading ","
    std::vector<Argument> arguments;
};

// Collects every message liblo dispatches, in order, bundles unpacked, with the time tags of the
// bundles it opened.
class Reader
{
public:
    // With a port of its own (picked by the system) when listening on UDP.
    explicit Reader(bool listen = false)
    {
        server = listen ? lo_server_new_with_proto(nullptr, LO_UDP, nullptr) : lo_server_new(nullptr, nullptr);
        lo_server_add_method(server, nullptr, nullptr, &Reader::onMessage, this);
        lo_server_add_bundle_handlers(server, &Reader::onBundleStart, &Reader::onBundleEnd, this);
    }
    ~Reader() { lo_server_free(server); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Returns liblo's result: the bytes consumed, or a negative value when it rejects them.
    int dispatch(const char* bytes, int length)
    {
        return lo_server_dispatch_data(server, const_cast<char*>(bytes), static_cast<size_t>(length));
    }

    int port() const { return lo_server_get_port(server); }

    // Waits up to the time-out for one datagram on the UDP port and dispatches it.
    bool receive(int timeoutMilliseconds) { return lo_server_recv_noblock(server, timeoutMilliseconds) > 0; }

    std::vector<ReadMessage> messages;
    std::vector<lo_timetag> bundleTimeTags;
    int bundleDepth = 0;
    int maxBundleDepth = 0;

private:
    static int onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        ReadMessage read;
        read.path = path;
        read.types = types;
        for (int n = 0; n < argc; ++n)
        {
            Argument a;
            a.type = types[n];
            // liblo's argument pointers may be only 4-byte aligned: copy the bytes out.
            const auto* raw = reinterpret_cast<const unsigned char*>(argv[n]);
            switch (types[n])
            {
            case 'i': std::memcpy(&a.i, raw, 4); break;
            case 'f': std::memcpy(&a.f, raw, 4); break;
            case 's': a.s = reinterpret_cast<const char*>(raw); break;
            case 'm':
                a.m = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) | (std::uint32_t{raw[2]} << 8) | raw[3];
                break;
            default: break;
            }
            read.arguments.push_back(a);
        }
        static_cast<Reader*>(self)->messages.push_back(read);
        return 0;
    }
    static int onBundleStart(lo_timetag time, void* self)
    {
        Reader& reader = *static_cast<Reader*>(self);
        reader.bundleTimeTags.push_back(time);
        ++reader.bundleDepth;
        if (reader.bundleDepth > reader.maxBundleDepth)
            reader.maxBundleDepth = reader.bundleDepth;
        return 0;
    }
    static int onBundleEnd(void* self)
    {
        --static_cast<Reader*>(self)->bundleDepth;
        return 0;
    }

    lo_server server = nullptr;
};

// Bytes liblo made, freed with free().
struct Encoded
{
    std::vector<char> bytes;
    int length() const { return static_cast<int>(bytes.size()); }
    const char* data() const { return bytes.data(); }
};

inline Encoded serialise(lo_message message, const char* path)
{
    size_t size = 0;
    void* raw = lo_message_serialise(message, path, nullptr, &size);
    Encoded result;
    result.bytes.assign(static_cast<char*>(raw), static_cast<char*>(raw) + size);
    free(raw);
    return result;
}

inline Encoded serialise(lo_bundle bundle)
{
    size_t size = 0;
    void* raw = lo_bundle_serialise(bundle, nullptr, &size);
    Encoded result;
    result.bytes.assign(static_cast<char*>(raw), static_cast<char*>(raw) + size);
    free(raw);
    return result;
}

// A message of liblo's own making with an int and a string holding SLIP's special bytes, as
// liblo serialises it.
inline std::vector<char> serialised(const std::string& path, int value)
{
    lo_message message = lo_message_new();
    lo_message_add_int32(message, value);
    lo_message_add_string(message, "\xC0\xDB");
    const auto bytes = serialise(message, path.c_str()).bytes;
    lo_message_free(message);
    return bytes;
}

// liblo's TCP server (it reads both framings), collecting what it dispatches of such messages.
struct TcpServer
{
    using Clock = std::chrono::steady_clock;

    lo_server server = nullptr;
    std::vector<std::string> received;

    explicit TcpServer(const char* port = nullptr)
    {
        server = lo_server_new_with_proto(port, LO_TCP, nullptr);
        if (server != nullptr)
            lo_server_add_method(server, nullptr, nullptr, &TcpServer::handle, this);
    }
    ~TcpServer()
    {
        if (server != nullptr)
            lo_server_free(server);
    }
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    std::uint16_t port() const { return static_cast<std::uint16_t>(lo_server_get_port(server)); }
    void receiveUntil(std::size_t count, Clock::time_point deadline)
    {
        while (received.size() < count && Clock::now() < deadline)
            lo_server_recv_noblock(server, 50);
    }
    static int handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        auto& server = *static_cast<TcpServer*>(self);
        std::string text = std::string(path) + " " + types;
        if (argc >= 2 && types[0] == 'i' && types[1] == 's')
        {
            // liblo's arguments point into the message as it came, with no promise of alignment.
            std::int32_t value = 0;
            std::memcpy(&value, argv[0], sizeof(value));
            text += " " + std::to_string(value) + " " + &argv[1]->s;
        }
        server.received.push_back(text);
        return 0;
    }
};

} // namespace LibloPeer

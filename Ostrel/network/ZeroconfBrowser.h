#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
class AvahiThreadPoll;

// Finds services of the given DNS-SD types on the network through the machine's Avahi daemon
// (libavahi-client) and keeps each one resolved: its host, address, port and TXT record, updated
// as the service changes them (a new port after a restart, a new lease). Avahi's calls run on a
// thread of the browser's own, through an AvahiPoll of its own (AvahiThreadPoll), the same way
// ZeroconfAdvertiser's do; the owner reads what is found from any thread.
class ZeroconfBrowser
{
public:
    struct Found
    {
        std::string name;     // the instance name, for example "Blimmer on stage-pc"
        std::string type;     // for example "_osc._udp"
        std::string domain;   // "local"
        std::string host;     // the host's own name, for example "stage-pc.local"
        std::string address;  // numeric; an IPv6 link-local one with its "%interface"
        std::uint16_t port = 0;
        std::map<std::string, std::string> txt;  // key=value items; a key alone has ""
        std::string interfaceName;  // where it was seen, for example "eth0"
        bool ipv6 = false;
        bool onThisMachine = false;  // advertised by a program here
    };
    // Where lines go that come later from the browser's thread (the daemon going, a failure).
    using LogSink = std::function<void(const std::string& line)>;
    // Called on the browser's thread after what is found has changed; must not wait long.
    using ChangeSink = std::function<void()>;

    explicit ZeroconfBrowser(std::vector<std::string> types, ChangeSink changed = {}, LogSink log = {});
    ~ZeroconfBrowser();
    ZeroconfBrowser(const ZeroconfBrowser&) = delete;
    ZeroconfBrowser& operator=(const ZeroconfBrowser&) = delete;

    // Connects to the daemon and starts browsing. False when there is no daemon to talk to;
    // getError() then says why, and nothing is ever found.
    bool start();
    const std::string& getError() const { return error; }
    bool isBrowsing() const { return browsing.load(std::memory_order_acquire); }

    // Any thread: every service found and resolved now, by name, then type, IPv4 before IPv6.
    // One service seen on two interfaces or by both protocols is here once for each.
    std::vector<Found> getServices() const;
    // Any thread: how many times what is found has changed; a reader that saw this number
    // has seen everything up to it.
    std::uint64_t getChanges() const { return changes.load(std::memory_order_acquire); }

    // Avahi's entries (the browser's thread, or start's).
    static void clientChanged(AvahiClient* client, int state, void* userdata);
    static void browserEvent(AvahiServiceBrowser* browser, int interface, int protocol, int event, const char* name,
                             const char* type, const char* domain, void* userdata);
    static void resolverEvent(AvahiServiceResolver* resolver, int interface, int protocol, int event,
                              const char* name, const char* type, const char* domain, const char* host,
                              const void* address, std::uint16_t port, const void* txt, unsigned flags,
                              void* userdata);

private:
    using Key = std::tuple<int, int, std::string, std::string, std::string>;  // interface, protocol, name, type, domain
    struct Entry
    {
        AvahiServiceResolver* resolver = nullptr;
        bool resolved = false;
        Found found;
    };

    void startBrowsing(AvahiClient* client);
    void forgetEverything();
    void changed();
    void log(const std::string& line) const;

    std::vector<std::string> types;
    ChangeSink changeSink;
    LogSink logSink;
    std::unique_ptr<AvahiThreadPoll> loop;
    AvahiClient* client = nullptr;
    std::vector<AvahiServiceBrowser*> browsers;
    std::string error;
    std::atomic<bool> browsing{false};
    std::atomic<std::uint64_t> changes{0};

    mutable std::mutex mutex;  // guards entries; held only to change or copy them
    std::map<Key, Entry> entries;
};

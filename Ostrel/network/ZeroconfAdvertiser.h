#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AvahiClient;
struct AvahiEntryGroup;
class AvahiThreadPoll;

// Advertises a program's services by DNS-SD over mDNS through the machine's Avahi daemon
// (libavahi-client), all under one instance name. Avahi's calls run on a thread of the
// advertiser's own, through an AvahiPoll of its own over poll(2) (AvahiThreadPoll); the owner only hands it the
// name and the services.
//
// Every service carries the TXT record txtvers=1. When the name is taken on the network, Avahi's
// alternative name ("Name #2", ...) is taken instead. Destroying the advertiser withdraws the
// services, so the daemon sends their goodbye records.
class ZeroconfAdvertiser
{
public:
    struct Service
    {
        std::string type;  // for example "_osc._udp"
        std::uint16_t port = 0;
        std::vector<std::string> txt;  // items beyond txtvers=1, for example "framing=slip"
        bool operator==(const Service& other) const
        {
            return type == other.type && port == other.port && txt == other.txt;
        }
    };
    // Where lines go that come later from the advertiser's thread (a rename, a failure).
    using LogSink = std::function<void(const std::string& line)>;

    explicit ZeroconfAdvertiser(LogSink log = {});
    ~ZeroconfAdvertiser();
    ZeroconfAdvertiser(const ZeroconfAdvertiser&) = delete;
    ZeroconfAdvertiser& operator=(const ZeroconfAdvertiser&) = delete;

    // Connects to the daemon and starts advertising. False when there is no daemon to talk to;
    // getError() then says why, and nothing else changes.
    bool start(const std::string& name, std::vector<Service> services);
    // Any thread: the services from now on (a port that changed is re-registered). Waits only
    // for a short copy.
    void setServices(std::vector<Service> services);
    // Any thread: the name registered or being registered, after any rename.
    std::string getName() const;
    // Any thread: whether the daemon has announced every service as it is now.
    bool isEstablished() const { return established.load(std::memory_order_acquire); }
    const std::string& getError() const { return error; }

    // Avahi's entries (the advertiser's thread, or start's).
    static void clientChanged(AvahiClient* client, int state, void* userdata);

private:
    static void groupChanged(AvahiEntryGroup* group, int state, void* userdata);
    void registerServices(AvahiClient* client);
    void rename();
    void log(const std::string& line) const;
    // The advertiser's thread, when woken: registers the services given since.
    void takeServices();

    LogSink logSink;
    std::unique_ptr<AvahiThreadPoll> loop;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string error;
    std::atomic<bool> established{false};

    mutable std::mutex mutex;  // guards name and services, held only to copy them
    std::string name;
    std::vector<Service> services;
    bool servicesChanged = false;
    // The advertiser thread's own: what is registered now.
    std::vector<Service> registered;
};

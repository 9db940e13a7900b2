#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AvahiClient;
struct AvahiEntryGroup;
class AvahiThreadPoll;

// Advertises any number of instances by DNS-SD over mDNS through the machine's Avahi daemon
// (libavahi-client), each under a name of its own with its services, over one connection to the
// daemon and one thread (AvahiThreadPoll): a patch bay with a thousand listen boxes holds one
// connection to the system bus, not a thousand.
//
// Every service carries the TXT record txtvers=1 and the items it is given. When an instance's
// name is taken on the network, Avahi's alternative name ("Name #2", ...) is taken instead.
// Withdrawing an instance, or destroying the publisher, withdraws its services, so the daemon
// sends their goodbye records. When the daemon restarts, everything is advertised again.
class ZeroconfPublisher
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
    using Id = std::uint64_t;
    // Where lines go that come from the publisher's thread (advertised, renamed, a failure).
    using LogSink = std::function<void(const std::string& line)>;

    explicit ZeroconfPublisher(LogSink log = {});
    ~ZeroconfPublisher();
    ZeroconfPublisher(const ZeroconfPublisher&) = delete;
    ZeroconfPublisher& operator=(const ZeroconfPublisher&) = delete;

    // Connects to the daemon. False when there is no daemon to talk to; getError() then says
    // why, and publish() keeps what it is given to no end.
    bool start();
    const std::string& getError() const { return error; }

    // Any thread: advertises the instance id under name with these services from now on (a
    // port that changed is re-registered; a new name advertises it anew under that name).
    // Waits only for a short copy.
    void publish(Id id, const std::string& name, std::vector<Service> services);
    // Any thread: withdraws the instance.
    void withdraw(Id id);
    // Any thread: the name the instance is registered or being registered under, after any
    // rename; empty for one not published.
    std::string getName(Id id) const;
    // Any thread: whether the daemon has announced every service of the instance as it is now.
    bool isEstablished(Id id) const;

    struct Entry;

    // Avahi's entries (the publisher's thread, or start's).
    static void clientChanged(AvahiClient* client, int state, void* userdata);
    static void groupChanged(AvahiEntryGroup* group, int state, void* userdata);

private:
    struct Wanted
    {
        std::string name;  // as asked for
        std::vector<Service> services;
        std::string registeredName;  // after any rename
        bool established = false;
    };

    void sync();
    void registerEntry(Entry& entry);
    void rename(Entry& entry);
    void log(const std::string& line) const;

    LogSink logSink;
    std::unique_ptr<AvahiThreadPoll> loop;
    AvahiClient* client = nullptr;
    std::string error;

    mutable std::mutex mutex;  // guards wanted, held only to copy or mark it
    std::map<Id, Wanted> wanted;
    // The publisher thread's own: what is registered now, by instance.
    std::map<Id, std::unique_ptr<Entry>> entries;
};

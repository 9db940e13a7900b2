#pragma once

#include "OscQueryServer.h"
#include "ZeroconfAdvertiser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A program found on the network and described: its OSCQuery server and its Zeroconf
// advertisement (_oscjson._tcp for the server, _osc._udp for the OSC port, one instance name),
// from start until the object is destroyed. A program on Ostrel makes one with its namespace
// table and keeps it for its whole run.
class OscDiscovery
{
public:
    struct Settings
    {
        std::string instanceName;    // for example "Blimmer on stage-pc"
        std::string programName;     // HOST_INFO's NAME
        std::uint16_t oscPort = 0;   // the UDP port OSC is received on
        std::uint16_t httpPort = 0;  // 0: any free one
    };

    OscDiscovery(Settings settings, std::vector<OscQueryMethod> methods,
                 ZeroconfAdvertiser::LogSink log = {});

    // Starts both. The lines say what came of it, one each, for the caller's log: where the
    // server listens, and whether Zeroconf is on ("Zeroconf is off: ..." when not).
    std::vector<std::string> start();

    // The OSC port moved (bound at last, or to another port): HOST_INFO and the advertisement
    // follow. Any thread; never waits on the server or the daemon.
    void setOscPort(std::uint16_t port);

    OscQueryServer& getServer() { return server; }
    ZeroconfAdvertiser& getAdvertiser() { return advertiser; }
    bool isServing() const { return serving; }
    bool isAdvertising() const { return advertising; }

private:
    std::vector<ZeroconfAdvertiser::Service> services() const;

    Settings settings;
    OscQueryServer server;
    ZeroconfAdvertiser advertiser;
    bool serving = false;
    bool advertising = false;
};

/*
 * Runs an OSCQuery server and a Zeroconf advertiser side by side and keeps both telling the same
 * OSC port. Either may fail without stopping the other: a failure becomes a line of text, and
 * services() offers only what can be reached.
 */
#include "OscDiscovery.h"

OscDiscovery::OscDiscovery(Settings settings_, std::vector<OscQueryMethod> methods, ZeroconfAdvertiser::LogSink log)
    : settings(std::move(settings_)), server(settings.programName, std::move(methods)), advertiser(std::move(log))
{
    server.setOscPort(settings.oscPort);
}

std::vector<std::string> OscDiscovery::start()
{
    std::vector<std::string> lines;
    serving = server.start(settings.httpPort);
    if (serving)
        lines.push_back("OSCQuery: serving the address space on TCP port " + std::to_string(server.getHttpPort()));
    else
        lines.push_back("OSCQuery is off: " + server.getError());
    // The server has to start first, because services() reads serving and the HTTP port, which
    // with a setting of 0 is unknown until then.
    advertising = advertiser.start(settings.instanceName, services());
    if (!advertising)
        lines.push_back("Zeroconf is off: " + advertiser.getError());
    return lines;
}

void OscDiscovery::setOscPort(std::uint16_t port)
{
    settings.oscPort = port;
    server.setOscPort(port);
    if (advertising)
        advertiser.setServices(services());
}

std::vector<ZeroconfAdvertiser::Service> OscDiscovery::services() const
{
    std::vector<ZeroconfAdvertiser::Service> result;
    if (serving)
        result.push_back({"_oscjson._tcp", server.getHttpPort(), {}});
    // Port 0 is "any free one" until the socket is bound: no port to tell anyone yet.
    if (settings.oscPort != 0)
        result.push_back({"_osc._udp", settings.oscPort, {}});
    return result;
}

#pragma once

#include "forwarding/boxes/ListenSource.h"

#include "network/TCPConnection.h"
#include "network/TCPListener.h"

#include <memory>
#include <vector>

/** A listen box that is a TCP server: it takes up to maxClients clients at once (more are
    turned away at once, and counted) and hands on every frame they send as a packet, with the
    client as its sender. A frame longer than a datagram is refused and counted; a client that
    sends what no stream can carry, or leaves a frame unfinished for unfinishedFrameMilliseconds,
    is dropped and counted. Each client is read about readTurnBytes at a time, so one that floods
    does not starve the others. */
class TcpServerBox : public ListenSource, private EventLoop::Handler
{
public:
    static constexpr int maxClients = 256;
    static constexpr int unfinishedFrameMilliseconds = 5000;
    static constexpr int readTurnBytes = 256 * 1024;

    TcpServerBox (Router& router, Router::Input& input);
    ~TcpServerBox() override;

    Binding bind (const Settings& settings) override;
    juce::String describe (std::uint16_t boundPort) const override;
    bool readsAlways() const override { return true; }
    bool startReading (EventLoop& loop) override;
    void stopReading (EventLoop& loop) override;

private:
    class Client;

    void handleEvents (std::uint32_t events) override;
    void read (Client& client);
    /** Lets the client go; counted when the box sent it away rather than the peer leaving. */
    void drop (Client& client, bool sentAway);
    void dropAll();
    void noteClientCount();

    TCPListener server;
    Framing framing = Framing::sizePrefixed;
    EventLoop* loop = nullptr;
    std::vector<std::unique_ptr<Client>> clients;
};

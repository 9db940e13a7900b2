#pragma once

#include "forwarding/boxes/ListenSource.h"

#include "network/TCPConnection.h"
#include "network/TCPListener.h"

#include <chrono>
#include <memory>
#include <vector>

/** A listen box that is a TCP server: it takes up to maxClients clients at once and hands on
    every frame they send as a packet, with the client as its sender. When it is full, a newcomer
    takes the place of the client idle longest, if that one has sent nothing for over the idle
    bound (a minute); otherwise the newcomer is turned away at once, and counted. A frame longer
    than a datagram is refused and counted; a client that sends what no stream can carry, or
    leaves a frame unfinished for unfinishedFrameMilliseconds, is dropped and counted. Each client
    is read about readTurnBytes, and at most readTurnFrames frames, at a time, so one that floods
    (with empty frames too) does not starve the others. */
class TcpServerBox : public ListenSource, private EventLoop::Handler, private EventLoop::Timer
{
public:
    static constexpr int maxClients = 256;
    static constexpr int unfinishedFrameMilliseconds = 5000;
    static constexpr int readTurnBytes = 256 * 1024;
    static constexpr int readTurnFrames = 1024;
    static constexpr std::chrono::seconds defaultIdleBound { 60 };

    TcpServerBox (Router& router, Router::Input& input);
    ~TcpServerBox() override;

    /** How long a client must have sent nothing before a newcomer may take its place in a full
        box. Owning thread, before the box is read. */
    void setIdleBound (EventLoop::Clock::duration bound) { idleBound = bound; }

    Binding bind (const Settings& settings) override;
    juce::String describe (std::uint16_t boundPort) const override;
    bool readsAlways() const override { return true; }
    bool startReading (EventLoop& loop) override;
    void stopReading (EventLoop& loop) override;

private:
    class Client;

    void handleEvents (std::uint32_t events) override;
    /** Lets go of the clients dropped in an earlier round. */
    void timerFired (EventLoop::Clock::time_point now) override;
    /** Room for a newcomer in a full box: lets the client idle longest go when it has been idle
        over the bound. False when every client has been heard from since. */
    bool makeRoom();
    void read (Client& client);
    /** Lets the client go; counted when the box sent it away rather than the peer leaving. */
    void drop (Client& client, bool sentAway);
    void dropAll();
    void noteClientCount();

    TCPListener server;
    Framing framing = Framing::sizePrefixed;
    EventLoop* loop = nullptr;
    EventLoop::Clock::duration idleBound = defaultIdleBound;
    std::vector<std::unique_ptr<Client>> clients;
    // Dropped and closed, kept until the round is over: an event or a timer of this round may
    // still name one.
    std::vector<std::unique_ptr<Client>> gone;
};

#pragma once

#include "Entity.h"
#include "GameState.h"
#include "Particles.h"
#include "helper/Thread.h"
#include "network/HostLookup.h"
#include "network/SocketWakeUp.h"
#include "network/UDPSocket.h"
#include "sound/SpscQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class OscQueryServer;
class SpindrelSounder;

namespace OSC
{
class Message;
}

// The game itself: the player's disc among eight chasing or wandering discs, and the game's OSC
// node. Every tick it publishes the player, the entities, each collision and each new high score;
// its listen thread takes the same messages from a peer, which show as remote entities, a remote
// player, particle bursts and the remote high score.
//
// Threads: the game thread owns everything but what the listen thread uses: listenSocket, the
// producer side of `received`, and the counters it writes. The listen thread decodes each datagram
// into ReceivedMessages and queues them; the game thread applies them at the start of each tick,
// so nothing it reads or iterates changes under it.
class GamePlayState : public GameState, public Thread
{
public:
    static constexpr int numEntities = 8;
    static constexpr std::uint16_t defaultListenPort = 5678;
    static constexpr std::uint16_t defaultSendPort = 5679;

    // A received message as far as it matters to the game: its address (cut short addresses
    // match no suffix) and its first float and first integer argument.
    struct ReceivedMessage
    {
        static constexpr std::size_t maxAddress = 31;
        char address[maxAddress] = {};
        std::uint8_t addressLength = 0;
        bool addressCut = false;
        bool hasFloat = false;
        bool hasInt = false;
        float firstFloat = 0.0f;
        std::int32_t firstInt = 0;

        static ReceivedMessage from(const OSC::Message& message);
        std::string_view getAddress() const { return std::string_view(address, addressLength); }
    };

    // One queue item: the messages of one datagram. A bundle of more is split over several items
    // in a row, queued together or not at all and applied in one tick.
    struct ReceivedDatagram
    {
        std::array<ReceivedMessage, 8> messages;
        int count = 0;
        bool continues = false;  // the next item holds more of the same datagram
    };
    static constexpr std::size_t queueCapacity = 512;

    GamePlayState(Application& application, std::shared_ptr<Sounder> sounder);
    // Stops the listen thread: wakes it and waits for it.
    ~GamePlayState() override;

    void update() override;
    void draw(const std::shared_ptr<Drawer>& drawer, float interpolation) override;
    void keyDown(const std::wstring& action, const std::wstring& keyName, int modifiers) override;
    void mouseMove(const Point& position) override;
    std::wstring getName() override { return L"GamePlayState"; }

    // The listen loop (listen thread).
    bool run() override;

    // Game thread.
    void sendEntity(std::string_view prefix, const Entity& entity, const Colour& colour);
    void sendHighScore();
    // Applies one received message at once.
    void handleMessage(const OSC::Message& message);
    // Applies what the listen thread has queued; the tick starts with this.
    void applyReceivedMessages();

    // Reads a port setting: empty gives the default; text that is not a decimal number in
    // 0..65535 gives the default and one log line naming it.
    static std::uint16_t readPort(const std::wstring& settingName, const std::wstring& value,
                                  std::uint16_t defaultPort);

    // For tests and tools; game thread, except the received and dropped counters, which any
    // thread may read (the sent counter is the game thread's own).
    Entity& getPlayer() { return player; }
    Entity& getRemotePlayer() { return remotePlayer; }
    std::array<Entity, numEntities>& getEntities() { return entities; }
    std::array<Entity, numEntities>& getRemoteEntities() { return remoteEntities; }
    Particles& getParticles() { return particles; }
    int getScore() const { return score; }
    int getHighScore() const { return highScore; }
    int getRemoteHighScore() const { return remoteHighScore; }
    const Colour& getBackgroundColour() const { return backgroundColour; }
    int getBackgroundPhase() const { return backgroundPhase; }
    std::uint16_t getListenPort() const { return listenSocket.getPort(); }
    // The port the listen socket is bound to (the system's pick for port 0), or 0.
    std::uint16_t getBoundListenPort() const { return listenSocket.getBoundPort(); }
    std::uint16_t getSendPort() const { return sendSocket.getPort(); }
    const std::string& getSendAddress() const { return sendSocket.getAddress(); }
    bool isListening() const { return listening; }
    std::uint64_t getSentDatagrams() const { return sentDatagrams; }
    std::uint64_t getReceivedDatagrams() const { return receivedDatagrams.load(std::memory_order_relaxed); }
    std::uint64_t getDroppedDatagrams() const { return droppedDatagrams.load(std::memory_order_relaxed); }

private:
    void apply(const ReceivedMessage& message);
    void queueDatagram(const char* bytes, int length);
    void collide();
    void separate();
    void hit(int index, const Colour& colour);
    // A random point in the drawing area at least 256 units from `from`.
    Point randomPointAwayFrom(const Point& from);
    Point randomPoint();
    void send(const char* bytes, int length);

    Colour backgroundColour{1.0f, 1.0f, 1.0f};
    int backgroundPhase = 0;
    int phaseCountdown = 1;
    Particles particles;
    Point remoteCollisionPosition;
    Colour remoteCollisionColour;
    Entity player;
    Entity remotePlayer;
    std::array<Entity, numEntities> entities;
    std::array<Entity, numEntities> remoteEntities;
    int wanderCountdown = 1;
    int speedCountdown = 1;
    int score = 0;
    int highScore = 0;
    int remoteHighScore = 0;
    UDPSocket listenSocket;
    UDPSocket sendSocket;
    // The send address, looked up once off this thread (a name server may take seconds).
    std::unique_ptr<HostLookup> sendAddressLookup;
    bool sendAddressFailureLogged = false;
    bool highScoreUnsent = false;
    // The game's OSCQuery description, which shows what it last sent; null when discovery is off.
    OscQueryServer* oscQuery = nullptr;
    std::atomic<bool> stopRequested{false};
    std::shared_ptr<SpindrelSounder> sounder;

    SocketWakeUp wakeUp;
    SpscQueue<ReceivedDatagram, queueCapacity> received;
    // The listen thread's: the items of the datagram being decoded, before they are queued.
    std::array<ReceivedDatagram, queueCapacity> decoded;
    bool listening = false;
    bool threadStarted = false;
    std::uint64_t sentDatagrams = 0;  // every datagram handed to sendSocket, sent or not
    std::atomic<std::uint64_t> receivedDatagrams{0};
    std::atomic<std::uint64_t> droppedDatagrams{0};
    // Counts what is logged at most once a second, with how many came since the last line.
    struct ThrottledCount
    {
        std::uint64_t total = 0;
        // When due: how many came since the last line without one of their own.
        std::uint64_t sinceLine = 0;
        std::uint64_t unlogged = 0;
        std::chrono::steady_clock::time_point lastLine{};
        // Counts one; true when it is time for a line.
        bool due();
    };
    // Game thread: messages whose number was not finite or far too large, positions far outside
    // the play area, and bundles not sent because a number in them was not finite.
    ThrottledCount ignoredNumbers;
    ThrottledCount clampedNumbers;
    ThrottledCount unsentBundles;
    // The score lines, rebuilt in place each frame.
    std::wstring scoreText;
    std::wstring remoteScoreText;
};

#include "GamePlayState.h"

#include "AppSettings.h"
#include "Application.h"
#include "Background.h"
#include "BlimmerData.h"
#include "OscNamespace.h"
#include "Random.h"
#include "SpindrelSounder.h"
#include "helper/DebugFile.h"
#include "helper/UTF8File.h"
#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float hitDistance = 32.0f;
constexpr float separation = 64.0f;
constexpr float scatterDistance = 256.0f;
// Far beyond any position a peer means, and small enough that differences of two stay finite.
constexpr float maxReceivedNumber = 1e37f;
// A peer's position up to this far outside the drawing area is taken as it is: a separation push
// carries a disc past the edge. One further out is taken as the nearest point of the area.
constexpr float farOutside = separation;
// Far more draws than a 1280-unit-wide area ever needs; only a degenerate area gets there.
constexpr int maxScatterDraws = 10000;
// The listen thread sleeps in the socket wait; the wake-up ends the wait at once when play ends,
// so this only bounds how long a lost wake-up could delay the stop.
constexpr int listenWaitMilliseconds = 1000;

const std::string_view entityPrefixes[GamePlayState::numEntities] = {"/entity0", "/entity1", "/entity2", "/entity3",
                                                                      "/entity4", "/entity5", "/entity6", "/entity7"};
constexpr std::string_view playerPrefix = "/player";
constexpr std::string_view collisionPrefix = "/collision";
constexpr std::string_view highScoreAddress = "/highScore";

enum Field
{
    positionX,
    positionY,
    colourR,
    colourG,
    colourB,
    numFields,
    noField = numFields
};
constexpr std::string_view fieldSuffixes[numFields] = {"/position/x", "/position/y", "/colour/r", "/colour/g",
                                                       "/colour/b"};

// The prefix's row in the game's namespace table.
int prefixIndex(std::string_view prefix)
{
    if (prefix == playerPrefix)
        return 0;
    if (prefix == collisionPrefix)
        return OscNamespace::numPrefixes - 1;
    if (prefix.size() == 8 && prefix.substr(0, 7) == "/entity" && prefix[7] >= '0' && prefix[7] <= '7')
        return 1 + (prefix[7] - '0');
    return -1;
}

Field fieldOf(std::string_view rest, bool cut)
{
    if (cut)
        return noField;
    for (int f = 0; f < numFields; ++f)
        if (rest == fieldSuffixes[f])
            return static_cast<Field>(f);
    return noField;
}

float distance(const Point& a, const Point& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool sameColour(const Colour& a, const Colour& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

Colour times(const Colour& c, float factor)
{
    return Colour(c.r * factor, c.g * factor, c.b * factor);
}

// Pushes b away from a until they are exactly `separation` apart; a moves half the overlap.
void push(Entity& a, Entity& b)
{
    const float d = distance(a.position, b.position);
    // Written so that a distance that is not a number pushes nothing either.
    if (!(d < separation))
        return;
    Point u;
    if (d > 0.0f)
        u = Point((a.position.x - b.position.x) / d, (a.position.y - b.position.y) / d);
    const float half = (separation - d) * 0.5f;
    a.setPosition(Point(a.position.x + u.x * half, a.position.y + u.y * half));
    b.setPosition(Point(a.position.x - u.x * separation, a.position.y - u.y * separation));
}

void appendNumber(std::wstring& text, int value)
{
    wchar_t digits[12];
    int count = 0;
    unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do
    {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        text += L'-';
    while (count > 0)
        text += digits[--count];
}
}

bool GamePlayState::ThrottledCount::due()
{
    const auto now = std::chrono::steady_clock::now();
    if (total++ > 0 && now - lastLine < std::chrono::seconds(1))
    {
        ++unlogged;
        return false;
    }
    lastLine = now;
    sinceLine = unlogged;
    unlogged = 0;
    return true;
}

GamePlayState::ReceivedMessage GamePlayState::ReceivedMessage::from(const OSC::Message& message)
{
    ReceivedMessage received;
    const std::string_view address = message.getAddressView();
    received.addressCut = address.size() > maxAddress;
    received.addressLength = static_cast<std::uint8_t>(received.addressCut ? maxAddress : address.size());
    std::memcpy(received.address, address.data(), received.addressLength);
    const auto& floats = message.getFloats();
    const auto& ints = message.getInts();
    received.hasFloat = !floats.empty();
    received.firstFloat = received.hasFloat ? floats.front() : 0.0f;
    received.hasInt = !ints.empty();
    received.firstInt = received.hasInt ? ints.front() : 0;
    return received;
}

GamePlayState::GamePlayState(Application& application, std::shared_ptr<Sounder> sounder_)
    : GameState(application, sounder_), Thread("Blimmer OSC Listen Thread"),
      sounder(std::dynamic_pointer_cast<SpindrelSounder>(sounder_))
{
    scoreText.reserve(32);
    remoteScoreText.reserve(16);

    const float* area = getDrawingAreaSize();
    const Point centre(area[0] * 0.5f, area[1] * 0.5f);
    player.setPosition(centre);
    remotePlayer.setPosition(centre);
    remotePlayer.setAlpha(0.0f);
    for (int i = 0; i < numEntities; ++i)
    {
        const Point p = randomPointAwayFrom(centre);
        entities[i].setPosition(p);
        remoteEntities[i].setPosition(p);
        entities[i].setColour(Entity::paletteColour(i));
        entities[i].setSpeed(0.01f);
        remoteEntities[i].setSpeed(0.01f);
        remoteEntities[i].setAlpha(0.0f);
    }
    backgroundColour = times(player.colour, 1.5f);
    if (sounder)
        sounder->setPitchSet(0);

    // The OSC node.
    const AppSettings& settings = app->getAppSettings();
    listenSocket.setAddress("127.0.0.1");
    listenSocket.setPort(readPort(L"Listen Port", settings.getSetting(L"Listen Port"), defaultListenPort));
    listening = listenSocket.bindSocket(false);
    if (auto data = std::dynamic_pointer_cast<BlimmerData>(app->getGlobalData()); data && data->discovery)
    {
        oscQuery = &data->discovery->getServer();
        // The port actually bound, the system's pick for port 0, is the one tools are told.
        if (listening)
            data->discovery->setOscPort(listenSocket.getBoundPort());
    }
    std::string sendAddress;
    wstringToChar(settings.getSetting(L"Send Address"), sendAddress, true);
    sendSocket.setAddress(sendAddress.empty() ? "127.0.0.1" : sendAddress);
    sendAddressLookup = std::make_unique<HostLookup>(sendSocket.getAddress());
    sendSocket.setPort(readPort(L"Send Port", settings.getSetting(L"Send Port"), defaultSendPort));
    // The thread entry takes the Thread part of this object.
    threadStarted = start(static_cast<Thread*>(this));
    sendHighScore();
}

GamePlayState::~GamePlayState()
{
    stopRequested.store(true, std::memory_order_release);
    wakeUp.signal();
    if (backend)
    {
        if (threadStarted)
            backend->waitToFinish();
        // Waited for here, so the base destructor has nothing left to wait for.
        backend.reset();
    }
    DEBUG_LOG("GamePlayState: Sent " << sentDatagrams << " datagrams; received " << receivedDatagrams.load()
                                     << ", of which " << droppedDatagrams.load()
                                     << " were dropped because the game fell behind.");
    if (ignoredNumbers.total > 0 || clampedNumbers.total > 0 || unsentBundles.total > 0)
        DEBUG_LOG("GamePlayState: Ignored " << ignoredNumbers.total
                                            << " messages from the peer whose number was not finite or far too large, "
                                            << "took " << clampedNumbers.total
                                            << " positions far outside the play area as its edge, and did not send "
                                            << unsentBundles.total << " bundles whose numbers were not all finite.");
}

std::uint16_t GamePlayState::readPort(const std::wstring& settingName, const std::wstring& value,
                                      std::uint16_t defaultPort)
{
    if (value.empty())
        return defaultPort;
    unsigned long port = 0;
    bool valid = value.size() <= 5;
    for (wchar_t c : value)
    {
        if (c < L'0' || c > L'9')
        {
            valid = false;
            break;
        }
        port = port * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (valid && port <= 65535)
        return static_cast<std::uint16_t>(port);
    DEBUG_LOG("GamePlayState: " << settingName << " \"" << value
                                << "\" is not a port number from 0 to 65535; using " << defaultPort);
    return defaultPort;
}

// ---- The tick ----

void GamePlayState::update()
{
    applyReceivedMessages();
    if (highScoreUnsent)
        sendHighScore();

    remotePlayer.update();
    player.update();
    sendEntity(playerPrefix, player, player.colour);

    for (int i = 0; i < numEntities; ++i)
    {
        Entity& e = entities[i];
        if (!sameColour(e.colour, player.colour))
            e.setTarget(player.position);
        else if (--wanderCountdown == 0)
        {
            // One countdown for all wanderers: only the one at hand gets the new target.
            wanderCountdown = 10 + randomInt(30);
            e.setTarget(randomPoint());
        }
        e.update();
        sendEntity(entityPrefixes[i], e, e.colour);
    }

    for (int i = 0; i < numEntities; ++i)
        if (remoteEntities[i].alpha > 0.0f)
        {
            remoteEntities[i].update();
            sendEntity(entityPrefixes[i], entities[i], entities[i].colour);
        }

    if (--speedCountdown == 0)
    {
        speedCountdown = 30 + randomInt(90);
        for (int i = 0; i < numEntities; ++i)
        {
            entities[i].setSpeed(0.0025f + randomFloat() * 0.025f);
            remoteEntities[i].setSpeed(0.0025f + randomFloat() * 0.025f);
        }
    }

    collide();
    particles.update();

    if (--phaseCountdown == 0)
    {
        phaseCountdown = 30;
        backgroundPhase = (backgroundPhase + 1) % 3;
    }
    // What this tick sent reaches OSCQuery's streaming clients, if any listen.
    if (oscQuery)
        oscQuery->publishDone();
}

void GamePlayState::collide()
{
    for (int i = 0; i < numEntities; ++i)
    {
        Entity& e = entities[i];
        if (distance(e.position, player.position) < hitDistance)
        {
            sendEntity(collisionPrefix, e, e.colour);
            particles.setColour(e.colour);
            particles.burst(e.position);
            hit(i, e.colour);
            // Every local entity goes, the one hit included.
            for (Entity& scattered : entities)
                scattered.setPosition(randomPointAwayFrom(player.position));
        }

        Entity& f = remoteEntities[i];
        if (f.alpha > 0.0f && distance(f.position, player.position) < hitDistance)
        {
            sendEntity(collisionPrefix, f, f.colour);
            hit(i, f.colour);
            f.setPosition(randomPointAwayFrom(player.position));
        }
    }
    separate();
}

// Scoring, colour and sound of a hit on entity (or remote entity) index of the given colour.
void GamePlayState::hit(int index, const Colour& colour)
{
    // The colour is copied first: it may be the hit entity's own, which the caller moves later.
    const Colour hitColour = colour;
    if (sameColour(hitColour, player.colour))
    {
        ++score;
        if (score > highScore)
        {
            highScore = score;
            sendHighScore();
        }
        const int step = randomInt(8);
        if (sounder)
            sounder->playScoreNote(step);
    }
    else
    {
        score = 0;
        player.setColour(hitColour);
        if (sounder)
            sounder->setPitchSet(index);
        const int step = randomInt(8);
        if (sounder)
            sounder->playResetNote(step);
    }
    backgroundColour = times(hitColour, 1.5f);
}

void GamePlayState::separate()
{
    for (int i = 0; i < numEntities; ++i)
    {
        Entity& a = entities[i];
        for (int j = i + 1; j < numEntities; ++j)
            push(a, entities[j]);
        // Remote entities are pushed by the local ones, never by each other.
        for (Entity& b : remoteEntities)
            if (b.alpha > 0.0f)
                push(a, b);
    }
}

Point GamePlayState::randomPoint()
{
    const float* area = getDrawingAreaSize();
    const float x = randomFloat() * area[0];
    const float y = randomFloat() * area[1];
    return Point(x, y);
}

Point GamePlayState::randomPointAwayFrom(const Point& from)
{
    Point p = from;
    for (int draws = 0; draws < maxScatterDraws && distance(p, from) < scatterDistance; ++draws)
        p = randomPoint();
    return p;
}

// ---- Drawing and input ----

void GamePlayState::draw(const std::shared_ptr<Drawer>& drawer, float)
{
    const float* size = drawer->getSize();
    Background::draw(*drawer, backgroundColour, backgroundPhase);
    const Colour text = times(backgroundColour, 0.6f);

    scoreText.clear();
    appendNumber(scoreText, score);
    scoreText += L" (";
    appendNumber(scoreText, highScore);
    scoreText += L')';
    drawer->drawText(scoreText, L"BigFont", Point(0.0f, 160.0f), size[0], 1, 1.0f, text, 1.0f);
    remoteScoreText.clear();
    appendNumber(remoteScoreText, remoteHighScore);
    drawer->drawText(remoteScoreText, L"MedFont", Point(0.0f, size[1] - 20.0f), size[0], 1, 1.0f, text, 1.0f);

    for (const Entity& e : entities)
        e.draw(*drawer);
    for (const Entity& e : remoteEntities)
        e.draw(*drawer);
    remotePlayer.draw(*drawer);
    player.draw(*drawer);
    particles.draw(*drawer);
}

void GamePlayState::keyDown(const std::wstring& action, const std::wstring&, int)
{
    // Destroys this state: nothing may follow.
    if (action == L"Escape")
        changeState(L"TitleScreen");
}

void GamePlayState::mouseMove(const Point& position)
{
    player.setTarget(position);
}

// ---- Sending ----

void GamePlayState::sendEntity(std::string_view prefix, const Entity& entity, const Colour& colour)
{
    const float* area = getDrawingAreaSize();
    const float values[numFields] = {entity.position.x / area[0], entity.position.y / area[1], colour.r, colour.g,
                                     colour.b};
    // A number that is not finite would poison the peer as it would this game: such a bundle
    // stays here.
    for (const float value : values)
        if (!std::isfinite(value))
        {
            if (unsentBundles.due())
                DEBUG_LOG("GamePlayState: Did not send " << std::string(prefix) << " ("
                                                         << unsentBundles.sinceLine
                                                         << " such bundles since the last line): its numbers "
                                                         << values[0] << ", " << values[1] << ", " << values[2] << ", "
                                                         << values[3] << ", " << values[4] << " are not all finite.");
            return;
        }
    OSC::Bundle bundle;
    char address[64];
    for (int f = 0; f < numFields; ++f)
    {
        const std::string_view suffix = fieldSuffixes[f];
        std::memcpy(address, prefix.data(), prefix.size());
        std::memcpy(address + prefix.size(), suffix.data(), suffix.size());
        auto* message = new OSC::Message();
        message->setAddress(std::string_view(address, prefix.size() + suffix.size()));
        message->addFloat(values[f]);
        bundle.addMessage(message, true);
    }
    const int size = bundle.getSize();
    send(bundle.getData(), size);
    if (oscQuery)
    {
        const int row = prefixIndex(prefix);
        if (row >= 0)
            for (int f = 0; f < numFields; ++f)
                oscQuery->publishFloat(OscNamespace::methodIndex(row, f), values[f]);
    }
}

void GamePlayState::sendHighScore()
{
    // A peer hears the high score only when it changes: one that could not go out before the
    // send address resolved goes out then (update), not never.
    std::uint32_t address = 0;
    highScoreUnsent = sendAddressLookup->get(address) == HostLookup::State::pending;
    if (highScoreUnsent)
        return;
    OSC::Message message;
    message.setAddress(highScoreAddress);
    message.addInt(highScore);
    const int size = message.getSize();
    send(message.getData(), size);
    if (oscQuery)
        oscQuery->publishInt(OscNamespace::highScoreIndex, highScore);
}

void GamePlayState::send(const char* bytes, int length)
{
    // A datagram that cannot be sent is lost; play goes on. Until the send address has resolved,
    // and for good when it does not, that is every datagram. The counter is what the game handed
    // to its socket, not what the system took.
    std::uint32_t address = 0;
    switch (sendAddressLookup->get(address))
    {
    case HostLookup::State::resolved:
        sendSocket.sendData(bytes, length, address);
        ++sentDatagrams;
        break;
    case HostLookup::State::failed:
        if (!sendAddressFailureLogged)
        {
            sendAddressFailureLogged = true;
            DEBUG_LOG("GamePlayState: Send Address \"" << sendSocket.getAddress()
                                                        << "\" does not resolve; nothing is sent while this game lasts.");
        }
        break;
    case HostLookup::State::pending: break;
    }
}

// ---- Receiving ----

bool GamePlayState::run()
{
    while (!stopRequested.load(std::memory_order_acquire))
    {
        const UDPSocket::WaitResult result = listenSocket.waitForData(listenWaitMilliseconds, &wakeUp);
        if (result == UDPSocket::WaitResult::failed)
        {
            // No socket to wait on: wait for the stop alone.
            Thread::sleep(10);
            continue;
        }
        if (result != UDPSocket::WaitResult::readable)
            continue;
        // Everything that has arrived, then back to sleep. A flood that comes faster than it is
        // taken never runs dry, so a stop request is looked for between datagrams too.
        while (!stopRequested.load(std::memory_order_acquire))
        {
            int length = 0;
            const char* bytes = listenSocket.getData(length);
            if (bytes == nullptr || length < 1)
                break;
            queueDatagram(bytes, length);
        }
    }
    return true;
}

void GamePlayState::queueDatagram(const char* bytes, int length)
{
    std::size_t items = 0;
    bool tooLong = false;
    auto add = [&](const OSC::Message& message) {
        if (items > 0 && decoded[items - 1].count == static_cast<int>(decoded[items - 1].messages.size()))
        {
            if (items == decoded.size())
            {
                tooLong = true;
                return;
            }
            decoded[items - 1].continues = true;
        }
        if (items == 0 || decoded[items - 1].continues)
        {
            decoded[items] = ReceivedDatagram();
            ++items;
        }
        ReceivedDatagram& item = decoded[items - 1];
        item.messages[static_cast<std::size_t>(item.count++)] = ReceivedMessage::from(message);
    };
    if (OSC::isMessage(bytes, length))
        add(OSC::Message(bytes, length));
    else if (OSC::isBundle(bytes, length))
    {
        // Only the messages directly in the bundle count; nested bundles are not visited.
        const OSC::Bundle bundle(bytes, length);
        for (int i = 0; i < bundle.getNumMessages() && !tooLong; ++i)
            if (const OSC::Message* message = bundle.getMessage(i))
                add(*message);
    }
    else
        return;
    // A bundle is applied whole or not at all: one that does not fit in what is left of the
    // queue (or would not fit in an empty one) is dropped, all of it.
    const bool dropped = items > 0 && (tooLong || !received.pushAll(decoded.data(), items));
    // Counted once queued, so that whoever sees the count can take the datagram.
    receivedDatagrams.fetch_add(1, std::memory_order_relaxed);
    if (dropped)
        droppedDatagrams.fetch_add(1, std::memory_order_relaxed);
}

void GamePlayState::applyReceivedMessages()
{
    // About one queue's worth, so a flood cannot hold the tick; a datagram begun is finished,
    // and its items are all there, queued at once.
    ReceivedDatagram item;
    bool inDatagram = false;
    for (std::size_t n = 0; (n < queueCapacity || inDatagram) && received.pop(item); ++n)
    {
        for (int i = 0; i < item.count; ++i)
            apply(item.messages[static_cast<std::size_t>(i)]);
        inDatagram = item.continues;
    }
}

void GamePlayState::handleMessage(const OSC::Message& message)
{
    apply(ReceivedMessage::from(message));
}

void GamePlayState::apply(const ReceivedMessage& message)
{
    const float* area = getDrawingAreaSize();
    const std::string_view address = message.getAddress();
    const float value = message.firstFloat;

    // A number that is not finite, or so large that the distance between two positions is not,
    // would spread through the separation to every local disc, and from there to the peer. A
    // position far outside the play area is taken as its nearest point.
    float taken = value;
    auto usable = [&](std::string_view rest) {
        taken = value;
        const Field field = fieldOf(rest, message.addressCut);
        const float size = field == positionX ? area[0] : field == positionY ? area[1] : 0.0f;
        if (field == positionX || field == positionY)
            taken = value * size;
        if (!(std::fabs(taken) <= maxReceivedNumber))
        {
            if (ignoredNumbers.due())
                DEBUG_LOG("GamePlayState: Ignored " << std::string(address) << " from the peer ("
                                                    << ignoredNumbers.sinceLine
                                                    << " such messages since the last line): its number " << value
                                                    << " is not finite, or beyond 1e37 in drawing-area units.");
            return false;
        }
        if ((field == positionX || field == positionY) && (taken < -farOutside || taken > size + farOutside))
        {
            if (clampedNumbers.due())
                DEBUG_LOG("GamePlayState: Took " << std::string(address) << " from the peer as the play area's edge ("
                                                 << clampedNumbers.sinceLine
                                                 << " such positions since the last line): " << value
                                                 << " is far outside it.");
            taken = std::clamp(taken, 0.0f, size);
        }
        return true;
    };

    // "/entity0" .. "/entity7", then anything: "/entity12" is entity 1 with the rest "2...".
    auto applyTo = [&](Entity& entity, std::string_view rest, float alpha) {
        if (!message.hasFloat || !usable(rest))
            return;
        Point target = entity.target;
        Colour colour = entity.colour;
        switch (fieldOf(rest, message.addressCut))
        {
        case positionX: target.x = taken; break;
        case positionY: target.y = taken; break;
        case colourR: colour.r = taken; break;
        case colourG: colour.g = taken; break;
        case colourB: colour.b = taken; break;
        default: break;
        }
        entity.setTarget(target);
        entity.setColour(colour);
        entity.setAlpha(alpha);
    };

    if (address.size() >= 8 && address.substr(0, 7) == "/entity" && address[7] >= '0' && address[7] <= '7')
    {
        applyTo(remoteEntities[static_cast<std::size_t>(address[7] - '0')], address.substr(8), 1.0f);
        return;
    }
    if (address.substr(0, playerPrefix.size()) == playerPrefix)
    {
        applyTo(remotePlayer, address.substr(playerPrefix.size()), 0.5f);
        return;
    }
    if (address.substr(0, collisionPrefix.size()) == collisionPrefix)
    {
        const std::string_view rest = address.substr(collisionPrefix.size());
        if (!message.hasFloat || !usable(rest))
            return;
        switch (fieldOf(rest, message.addressCut))
        {
        case positionX: remoteCollisionPosition.x = taken; break;
        case positionY: remoteCollisionPosition.y = taken; break;
        case colourR: remoteCollisionColour.r = value; break;
        case colourG: remoteCollisionColour.g = value; break;
        case colourB:
            // Blue comes last in a peer's bundle: the burst gets the whole bundle's values.
            remoteCollisionColour.b = value;
            particles.setColour(remoteCollisionColour);
            particles.burst(remoteCollisionPosition);
            break;
        default: break;
        }
        return;
    }
    if (!message.addressCut && address == highScoreAddress && message.hasInt)
        remoteHighScore = message.firstInt;
}

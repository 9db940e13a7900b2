#include "GameFixture.h"

#include "GamePlayState.h"
#include "LibloPeer.h"
#include "Random.h"
#include "TestSupport.h"
#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <gtest/gtest.h>

#include <algorithm>
#include <lo/lo.h>

using namespace GameFixture;

namespace
{
testing::Environment* const threads = testing::AddGlobalTestEnvironment(new RegisterThreadBackend);

struct Game
{
    Game()
    {
        app.settings.settings[L"Listen Port"] = L"0";
        app.settings.settings[L"Send Port"] = std::to_wstring(peer.port());
        setRandomSeed(5);
        state = std::make_shared<GamePlayState>(app, nullptr);
    }
    FakeApplication app;
    UdpReceiver peer;
    std::shared_ptr<GamePlayState> state;
};

struct Argument
{
    char type;  // 'f' or 'i'
    float value;
};

struct Case
{
    const char* name;
    const char* address;
    std::vector<Argument> arguments;
    std::function<void(GamePlayState&, const Entity& before)> check;
};

const Entity& remote(GamePlayState& s, int i)
{
    return s.getRemoteEntities()[static_cast<size_t>(i)];
}

void expectUnchanged(const Entity& now, const Entity& before)
{
    EXPECT_EQ(now.alpha, before.alpha);
    EXPECT_EQ(now.target.x, before.target.x);
    EXPECT_EQ(now.target.y, before.target.y);
    EXPECT_EQ(now.colour.r, before.colour.r);
    EXPECT_EQ(now.colour.g, before.colour.g);
    EXPECT_EQ(now.colour.b, before.colour.b);
}

void expectNothingShown(GamePlayState& s)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(remote(s, i).alpha, 0.0f) << "remote " << i;
    EXPECT_EQ(s.getRemotePlayer().alpha, 0.0f);
    EXPECT_TRUE(s.getParticles().getParticles().empty());
    EXPECT_EQ(s.getRemoteHighScore(), 0);
}
}

// Each case: one message to a fresh game; `before` is remote entity 3 (or the remote player for
// "/player" cases) as it was.
TEST(GameOsc, HandleMessageAppliesEachAddressByItsRules)
{
    const std::vector<Case> cases = {
        {"entity x", "/entity0/position/x", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) {
             EXPECT_EQ(remote(s, 0).target.x, 640.0f);
             EXPECT_EQ(remote(s, 0).alpha, 1.0f);
         }},
        {"entity y", "/entity7/position/y", {{'f', 0.25f}},
         [](GamePlayState& s, const Entity&) {
             EXPECT_EQ(remote(s, 7).target.y, 180.0f);
             EXPECT_EQ(remote(s, 7).alpha, 1.0f);
         }},
        {"entity green keeps the rest", "/entity3/colour/g", {{'f', 0.25f}},
         [](GamePlayState& s, const Entity& before) {
             EXPECT_EQ(remote(s, 3).colour.g, 0.25f);
             EXPECT_EQ(remote(s, 3).colour.r, before.colour.r);
             EXPECT_EQ(remote(s, 3).target.x, before.target.x);
             EXPECT_EQ(remote(s, 3).alpha, 1.0f);
         }},
        {"entity red and blue", "/entity3/colour/b", {{'f', 0.125f}},
         [](GamePlayState& s, const Entity&) { EXPECT_EQ(remote(s, 3).colour.b, 0.125f); }},
        {"an integer where a float is expected", "/entity3/colour/g", {{'i', 1}},
         [](GamePlayState& s, const Entity& before) {
             expectUnchanged(remote(s, 3), before);
             expectNothingShown(s);
         }},
        {"the first float counts, after an integer", "/entity3/colour/r", {{'i', 7}, {'f', 0.75f}, {'f', 0.5f}},
         [](GamePlayState& s, const Entity&) { EXPECT_EQ(remote(s, 3).colour.r, 0.75f); }},
        {"no entity 9", "/entity9/position/x", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) { expectNothingShown(s); }},
        {"/entity12 is entity 1 with a rest that matches nothing", "/entity12/position/x", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) {
             EXPECT_EQ(remote(s, 1).alpha, 1.0f);
             EXPECT_NE(remote(s, 1).target.x, 640.0f);
             EXPECT_EQ(remote(s, 2).alpha, 0.0f);
         }},
        {"an unknown suffix still shows the entity", "/entity3/size", {{'f', 9.0f}},
         [](GamePlayState& s, const Entity& before) {
             EXPECT_EQ(remote(s, 3).alpha, 1.0f);
             EXPECT_EQ(remote(s, 3).target.x, before.target.x);
         }},
        {"player x", "/player/position/x", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) {
             EXPECT_EQ(s.getRemotePlayer().target.x, 640.0f);
             EXPECT_EQ(s.getRemotePlayer().alpha, 0.5f);
         }},
        {"player colour", "/player/colour/g", {{'f', 0.3f}},
         [](GamePlayState& s, const Entity&) {
             EXPECT_EQ(s.getRemotePlayer().colour.g, 0.3f);
             EXPECT_EQ(s.getRemotePlayer().alpha, 0.5f);
         }},
        {"player without a float", "/player/position/x", {{'i', 1}},
         [](GamePlayState& s, const Entity&) { expectNothingShown(s); }},
        {"collision position alone bursts nothing", "/collision/position/x", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) { EXPECT_TRUE(s.getParticles().getParticles().empty()); }},
        {"collision blue bursts", "/collision/colour/b", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) {
             ASSERT_EQ(s.getParticles().getParticles().size(), 16u);
             EXPECT_EQ(s.getParticles().colour.b, 0.5f);
             EXPECT_EQ(s.getParticles().colour.r, 0.0f);
             EXPECT_EQ(s.getParticles().getParticles()[0].x, 0.0f);
         }},
        {"collision blue needs a float", "/collision/colour/b", {{'i', 1}},
         [](GamePlayState& s, const Entity&) { expectNothingShown(s); }},
        {"high score", "/highScore", {{'i', 42}},
         [](GamePlayState& s, const Entity&) { EXPECT_EQ(s.getRemoteHighScore(), 42); }},
        {"high score as a float", "/highScore", {{'f', 42.0f}},
         [](GamePlayState& s, const Entity&) { EXPECT_EQ(s.getRemoteHighScore(), 0); }},
        {"high score with more to the address", "/highScores", {{'i', 42}},
         [](GamePlayState& s, const Entity&) { EXPECT_EQ(s.getRemoteHighScore(), 0); }},
        {"other addresses", "/entity", {{'f', 1.0f}}, [](GamePlayState& s, const Entity&) { expectNothingShown(s); }},
        {"a long address is cut but still names its entity",
         "/entity5/position/x/and/a/great/deal/more/after/it", {{'f', 0.5f}},
         [](GamePlayState& s, const Entity&) {
             EXPECT_EQ(remote(s, 5).alpha, 1.0f);
             EXPECT_NE(remote(s, 5).target.x, 640.0f);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Game game;
        GamePlayState& state = *game.state;
        const Entity before = std::string(c.address).rfind("/player", 0) == 0 ? state.getRemotePlayer() : remote(state, 3);
        OSC::Message message;
        message.setAddress(c.address);
        for (const Argument& a : c.arguments)
        {
            if (a.type == 'f')
                message.addFloat(a.value);
            else
                message.addInt(static_cast<int32_t>(a.value));
        }
        state.handleMessage(message);
        c.check(state, before);
    }
}

// A peer's number that is not finite, or beyond 1e37 once scaled to the drawing area, changes
// nothing: a remote disc at NaN would push every local disc to NaN in the separation, and so
// would one that eased between two finite ends of the floats.
TEST(GameOsc, NumbersThatAreNotFiniteChangeNothing)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* address;
        float value;
    } cases[] = {
        {"/entity3/position/x", nan},  {"/entity3/position/y", inf}, {"/entity3/position/x", -inf},
        {"/entity3/position/x", 1e38f}, {"/entity3/colour/r", nan},   {"/entity3/colour/b", -inf},
        {"/entity3/size", nan},         {"/player/position/y", nan},  {"/player/position/x", -1e38f},
        {"/player/colour/g", inf},      {"/collision/position/x", nan}, {"/collision/position/y", 1e38f},
        {"/collision/colour/r", inf},   {"/collision/colour/b", nan},  {"/entity3/position/y", 2e34f},
        {"/entity3/colour/g", 1e38f},   {"/player/colour/r", -2e37f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.value));
        Game game;
        GamePlayState& state = *game.state;
        TestSupport::LogCapture log;
        const Entity before = remote(state, 3);
        OSC::Message message;
        message.setAddress(c.address);
        message.addFloat(c.value);
        state.handleMessage(message);
        expectUnchanged(remote(state, 3), before);
        expectNothingShown(state);
        EXPECT_TRUE(log.contains(std::string("GamePlayState: Ignored ") + c.address)) << log.text();

        // What a collision bundle brings after it bursts where and in the colour it says.
        OSC::Message blue;
        blue.setAddress("/collision/colour/b");
        blue.addFloat(0.5f);
        state.handleMessage(blue);
        ASSERT_EQ(state.getParticles().getParticles().size(), 16u);
        EXPECT_EQ(state.getParticles().getParticles()[0].x, 0.0f);
        EXPECT_EQ(state.getParticles().getParticles()[0].y, 0.0f);
        EXPECT_EQ(state.getParticles().colour.r, 0.0f);
    }

    // A position a little outside the drawing area, where a push may carry a disc, is taken as it
    // is; one far outside is taken as the area's nearest edge, with a log line.
    const struct
    {
        const char* address;
        float value;
        float taken;  // x for "/position/x", y for "/position/y"
    } far[] = {
        {"/entity3/position/x", -0.05f, -0.05f * 1280.0f}, {"/entity3/position/y", 1.08f, 1.08f * 720.0f},
        {"/entity3/position/x", -2.5f, 0.0f},              {"/entity3/position/x", 7.8e33f, 1280.0f},
        {"/entity3/position/y", 1.5f, 720.0f},             {"/entity3/position/y", -1e30f, 0.0f},
    };
    for (const auto& c : far)
    {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.value));
        Game game;
        TestSupport::LogCapture log;
        OSC::Message message;
        message.setAddress(c.address);
        message.addFloat(c.value);
        game.state->handleMessage(message);
        const bool x = std::string(c.address).back() == 'x';
        EXPECT_EQ(x ? remote(*game.state, 3).target.x : remote(*game.state, 3).target.y, c.taken);
        EXPECT_EQ(remote(*game.state, 3).alpha, 1.0f);
        const bool edge = c.taken == 0.0f || c.taken == 1280.0f || c.taken == 720.0f;
        EXPECT_EQ(log.contains(std::string("GamePlayState: Took ") + c.address + " from the peer as the play area's edge"),
                  edge)
            << log.text();
    }
}

namespace
{
std::string bundleOf(const std::vector<std::pair<const char*, float>>& messages)
{
    OSC::Bundle b;
    for (const auto& [address, value] : messages)
    {
        auto* message = new OSC::Message();
        message->setAddress(address);
        message->addFloat(value);
        b.addMessage(message, true);
    }
    const int size = b.getSize();
    return std::string(b.getData(), static_cast<size_t>(size));
}

// Reads every datagram the game sent to its peer; each float must be finite. Returns how many
// float messages there were, by address.
std::map<std::string, int> expectAllSentNumbersFinite(UdpReceiver& peer)
{
    std::map<std::string, int> floats;
    std::string datagram;
    while (peer.receive(datagram, 0))
    {
        LibloPeer::Reader reader;
        reader.dispatch(datagram.data(), static_cast<int>(datagram.size()));
        for (const LibloPeer::ReadMessage& m : reader.messages)
            if (m.types == "f")
            {
                ++floats[m.path];
                EXPECT_TRUE(std::isfinite(m.arguments[0].f)) << m.path << " " << m.arguments[0].f;
            }
    }
    return floats;
}

// All eight local discs shown, where numbers are, and within a push of the drawing area.
void expectTheBoardWhole(GamePlayState& state)
{
    for (size_t i = 0; i < 8; ++i)
    {
        const Entity& e = state.getEntities()[i];
        EXPECT_EQ(e.alpha, 1.0f) << "entity " << i;
        EXPECT_TRUE(e.position.x >= -1280.0f && e.position.x <= 2560.0f && e.position.y >= -720.0f &&
                    e.position.y <= 1440.0f)
            << "entity " << i << " at " << e.position.x << ", " << e.position.y;
    }
}
}

// Over real UDP, one hostile number at a time, in every field a peer may send: what is not finite
// or beyond 1e37 is ignored, a position far outside the area is taken as its edge, and the rest
// (negative zero, denormals, a little outside) as it is. The remote player shows where the number
// puts it (nothing pushes or hits it); tick after tick the local discs stay and every number the
// game sends is finite.
TEST(GameOsc, APeersHostileNumbersNeverReachTheLocalDiscsOrThePeer)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min();
    const struct
    {
        const char* name;
        float value;
        bool taken;
        float x, y;  // the remote player's target after, when taken
    } cases[] = {
        {"NaN", nan, false, 0, 0},
        {"-NaN", -nan, false, 0, 0},
        {"+infinity", inf, false, 0, 0},
        {"-infinity", -inf, false, 0, 0},
        {"largest float", std::numeric_limits<float>::max(), false, 0, 0},
        {"-1e38", -1e38f, false, 0, 0},
        {"1e30, far outside", 1e30f, true, 1280.0f, 720.0f},
        {"-3, far outside", -3.0f, true, 0.0f, 0.0f},
        {"1.02, a push outside", 1.02f, true, 1.02f * 1280.0f, 1.02f * 720.0f},
        {"negative zero", -0.0f, true, 0.0f, 0.0f},
        {"smallest denormal", denormal, true, denormal * 1280.0f, denormal * 720.0f},
        {"-largest denormal", -std::numeric_limits<float>::min() * 0.999f, true,
         -std::numeric_limits<float>::min() * 0.999f * 1280.0f, -std::numeric_limits<float>::min() * 0.999f * 720.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Game game;
        GamePlayState& state = *game.state;
        const Point centre = state.getPlayer().position;
        // Entity 3 near the top edge first, so that the number alone decides where it goes next.
        const std::string datagrams[] = {
            bundleOf({{"/entity3/position/x", 0.5f}, {"/entity3/position/y", 0.05f}, {"/entity3/colour/r", 0.5f}}),
            bundleOf({{"/entity3/position/x", c.value},
                      {"/entity3/position/y", c.value},
                      {"/entity5/colour/g", c.value},
                      {"/player/position/x", c.value},
                      {"/player/position/y", c.value},
                      {"/player/colour/b", c.value}}),
            bundleOf({{"/collision/position/x", c.value},
                      {"/collision/position/y", c.value},
                      {"/collision/colour/r", c.value},
                      {"/collision/colour/g", c.value},
                      {"/collision/colour/b", c.value}}),
        };
        uint64_t sent = 0;
        for (const std::string& datagram : datagrams)
        {
            game.peer.sendTo(state.getBoundListenPort(), datagram);
            ++sent;
            ASSERT_TRUE(waitFor([&] { return state.getReceivedDatagrams() >= sent; }));
            state.update();
        }
        const Entity& remotePlayer = state.getRemotePlayer();
        if (c.taken)
        {
            EXPECT_EQ(remotePlayer.target.x, c.x);
            EXPECT_EQ(remotePlayer.target.y, c.y);
            EXPECT_EQ(remotePlayer.colour.b, c.value);
            EXPECT_EQ(remotePlayer.alpha, 0.5f);
            EXPECT_EQ(state.getParticles().getParticles().size(), 16u);
        }
        else
        {
            EXPECT_EQ(remotePlayer.target.x, centre.x);
            EXPECT_EQ(remotePlayer.target.y, centre.y);
            EXPECT_EQ(remotePlayer.alpha, 0.0f);
            EXPECT_TRUE(state.getParticles().getParticles().empty());
        }
        EXPECT_EQ(remote(state, 3).alpha, 1.0f);
        for (int t = 0; t < 60; ++t)
            state.update();

        expectTheBoardWhole(state);
        const Entity& e3 = remote(state, 3);
        EXPECT_TRUE(std::isfinite(e3.position.x) && std::isfinite(e3.position.y));
        // Each tick sends the player and the eight discs, and disc 3 again while remote 3 shows.
        const std::map<std::string, int> floats = expectAllSentNumbersFinite(game.peer);
        // (The first ticks may go before the send address is looked up.)
        EXPECT_GE(floats.count("/player/position/x") ? floats.at("/player/position/x") : 0, 55);
        for (int i = 0; i < 8; ++i)
        {
            const std::string path = "/entity" + std::to_string(i) + "/colour/b";
            EXPECT_GE(floats.count(path) ? floats.at(path) : 0, 55) << path;
        }
    }
}

// What the game sends is finite even when its own disc is not: such a bundle is kept back, with
// a log line, and the rest go out as ever.
TEST(GameOsc, ABundleWithANumberThatIsNotFiniteIsNotSent)
{
    Game game;
    GamePlayState& state = *game.state;
    TestSupport::LogCapture log;
    state.getEntities()[2].setPosition(Point(std::nanf(""), 100.0f));
    for (int t = 0; t < 10; ++t)
        state.update();
    const std::map<std::string, int> floats = expectAllSentNumbersFinite(game.peer);
    EXPECT_EQ(floats.count("/entity2/position/x"), 0u);
    const int players = floats.count("/player/colour/r") ? floats.at("/player/colour/r") : 0;
    EXPECT_GE(players, 5);
    EXPECT_EQ(floats.count("/entity1/position/x") ? floats.at("/entity1/position/x") : 0, players);
    EXPECT_TRUE(log.contains("GamePlayState: Did not send /entity2")) << log.text();
}

// A host name as the send address is looked up once, off the game thread: looked up at every
// send, a name the name server does not know took some 0.1 s a datagram here, nine a tick, and
// one it does not answer for takes seconds.
TEST(GameOsc, ASendAddressThatIsAHostNameIsLookedUpOnce)
{
    {
        FakeApplication app;
        UdpReceiver peer;
        app.settings.settings[L"Listen Port"] = L"0";
        app.settings.settings[L"Send Address"] = L"localhost";
        app.settings.settings[L"Send Port"] = std::to_wstring(peer.port());
        GamePlayState state(app, nullptr);
        // Once the name has resolved, the ticks go out, and the high score the start could not
        // send yet goes first in the next tick. (The name may resolve halfway through a tick,
        // whose later datagrams then go out before it.)
        std::vector<std::string> addresses;
        const auto highScoreAt = [&] { return std::find(addresses.begin(), addresses.end(), "/highScore"); };
        ASSERT_TRUE(waitFor([&] {
            state.update();
            std::string datagram;
            while (peer.receive(datagram, 0))
                addresses.push_back(firstAddress(datagram));
            return highScoreAt() != addresses.end() && highScoreAt() + 1 != addresses.end();
        }));
        EXPECT_EQ(*(highScoreAt() + 1), "/player/position/x");
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "/highScore"), 1);
        EXPECT_LE(highScoreAt() - addresses.begin(), 9) << "at most the rest of the tick in which the name resolved";
    }

    // ".invalid" never resolves: nothing is sent, and that is said once.
    FakeApplication app;
    app.settings.settings[L"Listen Port"] = L"0";
    app.settings.settings[L"Send Address"] = L"blimmer-peer.invalid";
    TestSupport::LogCapture log;
    GamePlayState state(app, nullptr);
    const std::string line =
        "GamePlayState: Send Address \"blimmer-peer.invalid\" does not resolve; nothing is sent while this game lasts.";
    ASSERT_TRUE(waitFor(
        [&] {
            state.update();
            return log.contains(line);
        },
        30000))
        << log.text();
    for (int t = 0; t < 10; ++t)
        state.update();
    EXPECT_EQ(state.getSentDatagrams(), 0u);
    const std::string text = log.text();
    EXPECT_EQ(text.find(line), text.rfind(line)) << "said once";
}

TEST(GameOsc, PlayerAndCollisionBundlesApplyAsAWhole)
{
    Game game;
    GamePlayState& state = *game.state;
    auto send = [&](const char* prefix, float x, float y, float r, float g, float b) {
        const char* suffixes[] = {"/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"};
        const float values[] = {x, y, r, g, b};
        for (int i = 0; i < 5; ++i)
        {
            OSC::Message message;
            message.setAddress(std::string(prefix) + suffixes[i]);
            message.addFloat(values[i]);
            state.handleMessage(message);
        }
    };
    send("/collision", 0.25f, 0.5f, 0.1f, 0.2f, 0.3f);
    ASSERT_EQ(state.getParticles().getParticles().size(), 16u);
    EXPECT_EQ(state.getParticles().getParticles()[0].x, 320.0f);
    EXPECT_EQ(state.getParticles().getParticles()[0].y, 360.0f);
    EXPECT_EQ(state.getParticles().colour.g, 0.2f);

    send("/player", 0.75f, 0.25f, 0.4f, 0.5f, 0.6f);
    const Entity& peer = state.getRemotePlayer();
    EXPECT_EQ(peer.target.x, 960.0f);
    EXPECT_EQ(peer.target.y, 180.0f);
    EXPECT_EQ(peer.colour.b, 0.6f);
    EXPECT_EQ(peer.alpha, 0.5f);
    // The remote player eases to where the peer says, and never collides.
    state.getPlayer().setPosition(Point(960.0f, 180.0f));
    for (int t = 0; t < 200; ++t)
        state.update();
    EXPECT_NEAR(state.getRemotePlayer().position.x, 960.0f, 1.0f);
    EXPECT_EQ(state.getScore(), 0);
}

TEST(GameOsc, PortSettingsThatAreNotPortNumbersFallBackWithALogLine)
{
    struct PortCase
    {
        std::wstring value;
        uint16_t expected;
        bool logged;
    };
    const std::vector<PortCase> cases = {
        {L"", 5678, false},      {L"7000", 7000, false},  {L"0", 0, false},          {L"65535", 65535, false},
        {L"65536", 5678, true},  {L"abc", 5678, true},    {L"70a", 5678, true},     {L"-1", 5678, true},
        {L" 7000", 5678, true},  {L"+7000", 5678, true},  {L"123456", 5678, true},  {L"7000.0", 5678, true},
    };
    for (const PortCase& c : cases)
    {
        TestSupport::LogCapture log;
        EXPECT_EQ(GamePlayState::readPort(L"Listen Port", c.value, 5678), c.expected);
        std::string narrow(c.value.begin(), c.value.end());
        const std::string line = "GamePlayState: Listen Port \"" + narrow + "\" is not a port number from 0 to 65535; using 5678";
        EXPECT_EQ(log.contains(line), c.logged) << narrow << "\n" << log.text();
    }

    FakeApplication app;
    app.settings.settings[L"Listen Port"] = L"0";
    app.settings.settings[L"Send Port"] = L"sixty";
    app.settings.settings[L"Send Address"] = L"localhost";
    TestSupport::LogCapture log;
    GamePlayState state(app, nullptr);
    EXPECT_EQ(state.getSendPort(), 5679);
    EXPECT_EQ(state.getSendAddress(), "localhost");
    EXPECT_TRUE(log.contains("GamePlayState: Send Port \"sixty\" is not a port number from 0 to 65535; using 5679"));

    FakeApplication defaults;
    GamePlayState byDefault(defaults, nullptr);
    EXPECT_EQ(byDefault.getListenPort(), 5678);
    EXPECT_EQ(byDefault.getSendPort(), 5679);
    EXPECT_EQ(byDefault.getSendAddress(), "127.0.0.1");
}

// liblo as the peer, over real UDP on 127.0.0.1.
TEST(GameOsc, LibloHearsTheGameAndDrivesIt)
{
    LibloPeer::Reader liblo(true);
    FakeApplication app;
    app.settings.settings[L"Listen Port"] = L"0";
    app.settings.settings[L"Send Port"] = std::to_wstring(liblo.port());
    setRandomSeed(11);
    GamePlayState state(app, nullptr);
    const uint16_t listenPort = state.getBoundListenPort();
    ASSERT_NE(listenPort, 0);

    ASSERT_TRUE(liblo.receive(2000));
    ASSERT_EQ(liblo.messages.size(), 1u);
    EXPECT_EQ(liblo.messages[0].path, "/highScore");
    EXPECT_EQ(liblo.messages[0].types, "i");
    EXPECT_EQ(liblo.messages[0].arguments[0].i, 0);

    liblo.messages.clear();
    state.update();
    int datagrams = 0;
    while (liblo.messages.size() < 45 && liblo.receive(2000))
        ++datagrams;
    EXPECT_EQ(datagrams, 9);
    ASSERT_EQ(liblo.messages.size(), 45u);
    EXPECT_EQ(liblo.bundleTimeTags.size(), 9u);
    EXPECT_EQ(liblo.bundleTimeTags[0].sec, 0u);
    EXPECT_EQ(liblo.bundleTimeTags[0].frac, 1u);
    const char* suffixes[] = {"/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"};
    for (int packet = 0; packet < 9; ++packet)
    {
        const std::string prefix = packet == 0 ? "/player" : "/entity" + std::to_string(packet - 1);
        const Entity& e = packet == 0 ? state.getPlayer() : state.getEntities()[static_cast<size_t>(packet - 1)];
        const float values[] = {e.position.x / 1280.0f, e.position.y / 720.0f, e.colour.r, e.colour.g, e.colour.b};
        for (int m = 0; m < 5; ++m)
        {
            const LibloPeer::ReadMessage& read = liblo.messages[static_cast<size_t>(packet * 5 + m)];
            EXPECT_EQ(read.path, prefix + suffixes[m]);
            EXPECT_EQ(read.types, "f");
            EXPECT_EQ(read.arguments[0].f, values[m]) << read.path;
        }
    }

    // liblo drives the remote player and entity 4, with a message and with a bundle.
    lo_address game = lo_address_new("127.0.0.1", std::to_string(listenPort).c_str());
    lo_send(game, "/player/position/x", "f", 0.5f);
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message red = lo_message_new();
    lo_message_add_float(red, 0.3f);
    lo_bundle_add_message(bundle, "/entity4/colour/r", red);
    lo_message y = lo_message_new();
    lo_message_add_float(y, 0.5f);
    lo_bundle_add_message(bundle, "/player/position/y", y);
    lo_send_bundle(game, bundle);
    lo_bundle_free_recursive(bundle);
    lo_address_free(game);

    ASSERT_TRUE(waitFor([&] { return state.getReceivedDatagrams() >= 2; }));
    // Nothing changes until the game thread takes the messages at the start of a tick.
    EXPECT_EQ(state.getRemotePlayer().alpha, 0.0f);
    state.update();
    EXPECT_EQ(state.getRemotePlayer().target.x, 640.0f);
    EXPECT_EQ(state.getRemotePlayer().target.y, 360.0f);
    EXPECT_EQ(state.getRemotePlayer().alpha, 0.5f);
    EXPECT_EQ(state.getRemoteEntities()[4].colour.r, 0.3f);
    EXPECT_EQ(state.getRemoteEntities()[4].alpha, 1.0f);
    EXPECT_EQ(state.getDroppedDatagrams(), 0u);
}

TEST(GameOsc, OnlyTheMessagesDirectlyInABundleAreApplied)
{
    Game game;
    GamePlayState& state = *game.state;
    OSC::Bundle outer;
    auto* direct = new OSC::Message();
    direct->setAddress("/entity1/colour/g");
    direct->addFloat(0.25f);
    outer.addMessage(direct, true);
    auto* inner = new OSC::Bundle();
    auto* nested = new OSC::Message();
    nested->setAddress("/entity2/position/x");
    nested->addFloat(0.5f);
    inner->addMessage(nested, true);
    ASSERT_TRUE(outer.addElement(inner, true));
    const int size = outer.getSize();
    game.peer.sendTo(state.getBoundListenPort(), std::string(outer.getData(), static_cast<size_t>(size)));
    // Bytes that are neither a message nor a bundle are passed over.
    game.peer.sendTo(state.getBoundListenPort(), std::string("hello there", 11));

    ASSERT_TRUE(waitFor([&] { return state.getReceivedDatagrams() >= 1; }));
    state.update();
    EXPECT_EQ(state.getRemoteEntities()[1].alpha, 1.0f);
    EXPECT_EQ(state.getRemoteEntities()[1].colour.g, 0.25f);
    EXPECT_EQ(state.getRemoteEntities()[2].alpha, 0.0f);
}

TEST(GameOsc, LeavingPlayStopsTheListenThreadAtOnce)
{
    FakeApplication app;
    app.settings.settings[L"Listen Port"] = L"0";
    auto state = std::make_unique<GamePlayState>(app, nullptr);
    const uint16_t port = state->getBoundListenPort();
    const auto start = std::chrono::steady_clock::now();
    state.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread sleeps in its socket wait and is woken, not polled out of a long wait.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // And the port is free again for the next game.
    UDPSocket again("127.0.0.1", port);
    EXPECT_TRUE(again.bindSocket(false));
}

// A bundle is applied whole or not at all. With room left in the queue for only part of it none
// of it shows (and it counts as dropped); with room, all of it shows in one tick.
TEST(GameOsc, ABundleIsAppliedWholeOrNotAtAll)
{
    Game game;
    GamePlayState& state = *game.state;
    const uint16_t port = state.getBoundListenPort();
    ASSERT_NE(port, 0);

    // Nine messages take two queue items: every entity's x, then entity 0's red.
    OSC::Bundle bundle;
    for (int i = 0; i < 8; ++i)
    {
        auto* x = new OSC::Message();
        x->setAddress(("/entity" + std::to_string(i) + "/position/x").c_str());
        x->addFloat(0.5f);
        bundle.addMessage(x, true);
    }
    auto* red = new OSC::Message();
    red->setAddress("/entity0/colour/r");
    red->addFloat(0.25f);
    bundle.addMessage(red, true);
    const int bundleSize = bundle.getSize();
    const std::string nine(bundle.getData(), static_cast<size_t>(bundleSize));

    // The queue filled to one item short of full, in rounds the socket's buffer surely holds.
    OSC::Message filler;
    filler.setAddress("/highScore");
    filler.addInt(3);
    const int fillerSize = filler.getSize();
    const std::string one(filler.getData(), static_cast<size_t>(fillerSize));
    const size_t fill = GamePlayState::queueCapacity - 1;
    for (size_t sent = 0; sent < fill;)
    {
        for (size_t end = std::min(fill, sent + 64); sent < end; ++sent)
            game.peer.sendTo(port, one);
        ASSERT_TRUE(waitFor([&] { return state.getReceivedDatagrams() >= sent; }))
            << state.getReceivedDatagrams() << " of " << sent << " datagrams arrived";
    }
    game.peer.sendTo(port, nine);
    ASSERT_TRUE(waitFor([&] { return state.getReceivedDatagrams() >= fill + 1; }));
    state.applyReceivedMessages();
    EXPECT_EQ(state.getRemoteHighScore(), 3);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(remote(state, i).alpha, 0.0f) << "remote " << i;
    EXPECT_EQ(state.getDroppedDatagrams(), 1u);

    // The queue is empty now: the same bundle goes through whole.
    game.peer.sendTo(port, nine);
    ASSERT_TRUE(waitFor([&] { return state.getReceivedDatagrams() >= fill + 2; }));
    state.applyReceivedMessages();
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(remote(state, i).alpha, 1.0f) << "remote " << i;
        EXPECT_EQ(remote(state, i).target.x, 640.0f) << "remote " << i;
    }
    EXPECT_EQ(remote(state, 0).colour.r, 0.25f);
    EXPECT_EQ(state.getDroppedDatagrams(), 1u);
}

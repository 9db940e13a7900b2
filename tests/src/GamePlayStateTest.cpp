/*
 * Plays real game ticks against a UDP socket and checks the resulting state, the packets sent, the
 * sounder's voices and the draw calls; particles are also tested on their own. The Game fixture
 * wires up a fake application, a receiving peer, a sounder and the state under test. Its tick()
 * runs one update and returns the packets that update produced, so packet indices in the tests
 * follow the sending order. A test first consumes the packet sent during construction, then places
 * entities by hand, ticks and compares. Random placement is seeded, which keeps runs repeatable.
 */
#include "GameFixture.h"

#include "Entity.h"
#include "GamePlayState.h"
#include "LibloPeer.h"
#include "Random.h"
#include "SpindrelSounder.h"
#include "network/OscMessage.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace GameFixture;

namespace
{
// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it, so it must not be freed here.
testing::Environment* const threads = testing::AddGlobalTestEnvironment(new RegisterThreadBackend);

float distance(const Point& a, const Point& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Exact comparison works because the tests compare colours that were assigned from one another or
// from the palette. A colour that has been through arithmetic needs a tolerance instead.
bool sameColour(const Colour& a, const Colour& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A game in play with a fixed seed, sending to `peer`, listening on a port the system picks,
// with the real sounder.
struct Game
{
    explicit Game(uint32_t seed = 20240601)
    {
        app.settings.settings[L"Listen Port"] = L"0";
        // The peer is already bound when this body runs, so its port is known. The setting has to
        // be in place before the state is built below, since construction already sends a packet.
        app.settings.settings[L"Send Port"] = std::to_wstring(peer.port());
        sounder = std::make_shared<SpindrelSounder>(std::wstring(BLIMMER_PITCHES_WIDE));
        // Seeding comes before the state is constructed, because construction places the entities
        // at random. Seeding afterwards would leave the starting layout dependent on whatever ran
        // earlier.
        setRandomSeed(seed);
        state = std::make_shared<GamePlayState>(app, sounder);
    }

    // The datagrams of one tick (the construction's "/highScore" is taken first).
    std::vector<std::string> tick()
    {
        // Throws away leftovers, but does not advance received. Tests therefore call skipStart()
        // or collect(1) before the first tick; then received equals the sent total and collect()
        // returns just this tick's packets.
        peer.drain();
        state->update();
        return collect(state->getSentDatagrams());
    }

    // Waits for everything sent so far.
    std::vector<std::string> collect(uint64_t sentUpTo)
    {
        // The limit is a running total since construction, not a number of packets to fetch: with
        // received at 1 and a total of 10, nine packets are read. If receive() fails first, the
        // result is short, which the size checks in the tests then report.
        std::vector<std::string> got;
        std::string datagram;
        while (received < sentUpTo && peer.receive(datagram))
        {
            got.push_back(datagram);
            ++received;
        }
        return got;
    }

    // Consumes the packet sent by the constructor so that later packet indices start at the tick's
    // first bundle.
    void skipStart() { collect(state->getSentDatagrams()); }

    FakeApplication app;
    UdpReceiver peer;
    std::shared_ptr<SpindrelSounder> sounder;
    // Declared after app, peer and sounder, so it is destroyed before them: the state was given a
    // reference to the application and must not outlive it. Keep this order when adding members.
    std::shared_ptr<GamePlayState> state;
    // Packets taken by collect() so far, compared with the state's own running total of sent
    // packets.
    uint64_t received = 0;
};

std::vector<std::string> addresses(const std::vector<std::string>& packets)
{
    std::vector<std::string> result;
    for (const std::string& packet : packets)
        result.push_back(firstAddress(packet));
    return result;
}

// What liblo reads from one packet.
std::vector<LibloPeer::ReadMessage> read(const std::string& packet)
{
    // Parsing goes through liblo rather than the game's own OSC code, so an encoding error cannot
    // be hidden by a matching decoding error.
    LibloPeer::Reader reader;
    reader.dispatch(packet.data(), static_cast<int>(packet.size()));
    return reader.messages;
}

// Sounder notes start on the audio thread: render a block and see which voices sound.
int playingVoices(const SpindrelSounder::Voices& voices)
{
    int playing = 0;
    for (const auto& voice : voices.voices)
        playing += voice.isPlaying() ? 1 : 0;
    return playing;
}

void renderBlock(SpindrelSounder& sounder)
{
    // Two floats for each of the 64 frames. The contents are ignored; rendering is done for its
    // side effect of starting the queued notes.
    std::vector<float> out(2 * 64);
    sounder.render(nullptr, out.data(), 64);
}

void expectScatteredFrom(const std::array<Entity, 8>& entities, const Point& player)
{
    for (size_t i = 0; i < entities.size(); ++i)
    {
        // 256 is the least distance from the player that a scatter may leave. The target must
        // equal the position as well, or an entity would set off towards an old target after being
        // moved.
        EXPECT_GE(distance(entities[i].position, player), 256.0f) << "entity " << i;
        EXPECT_EQ(entities[i].target.x, entities[i].position.x) << "entity " << i;
        EXPECT_EQ(entities[i].target.y, entities[i].position.y) << "entity " << i;
    }
}

// Moves every local entity to a fixed place far from the centre and stops it.
void parkEntities(GamePlayState& state)
{
    for (int i = 0; i < 8; ++i)
    {
        Entity& e = state.getEntities()[static_cast<size_t>(i)];
        // Gives (100, 640), (250, 80), (400, 640) and so on up to (1150, 80). The nearest to the
        // centre is entity 4 at (700, 640), about 286 away, and neighbours are far more than 64
        // apart, so neither hits nor separation disturb a test.
        e.setPosition(Point(100.0f + 150.0f * static_cast<float>(i), i % 2 ? 80.0f : 640.0f));
        // A tick may still assign targets to these entities; with zero speed they do not travel
        // towards them.
        e.setSpeed(0.0f);
    }
}
}

TEST(GamePlayState, StartsWithEntityZeroWanderingAndSevenChasing)
{
    Game game;
    GamePlayState& state = *game.state;
    const Point centre(640.0f, 360.0f);
    EXPECT_EQ(state.getPlayer().position.x, centre.x);
    EXPECT_EQ(state.getPlayer().position.y, centre.y);
    // The match matters for the rules: touching an entity of the player's colour scores, touching
    // one of another colour resets the score.
    EXPECT_TRUE(sameColour(state.getPlayer().colour, state.getEntities()[0].colour));
    EXPECT_EQ(state.getRemotePlayer().alpha, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        const Entity& e = state.getEntities()[static_cast<size_t>(i)];
        EXPECT_TRUE(sameColour(e.colour, Entity::paletteColour(i))) << i;
        EXPECT_GE(distance(e.position, centre), 256.0f) << i;
        EXPECT_EQ(state.getRemoteEntities()[static_cast<size_t>(i)].alpha, 0.0f) << i;
    }
    // The palette as the game draws it.
    EXPECT_NEAR(Entity::paletteColour(2).r, 0.70f, 1e-5f);
    EXPECT_NEAR(Entity::paletteColour(2).g, 0.88f, 1e-5f);
    EXPECT_NEAR(Entity::paletteColour(2).b, 0.52f, 1e-5f);
    // The background is the player's colour times 1.5, so a component may exceed 1: 0.88 becomes
    // 1.32 here.
    EXPECT_NEAR(state.getBackgroundColour().r, 0.88f * 1.5f, 1e-5f);
    EXPECT_EQ(game.sounder->getCurrentSet(), 0);

    game.skipStart();
    game.tick();
    for (int i = 1; i < 8; ++i)
    {
        const Entity& e = state.getEntities()[static_cast<size_t>(i)];
        EXPECT_EQ(e.target.x, centre.x) << "chaser " << i;
        EXPECT_EQ(e.target.y, centre.y) << "chaser " << i;
    }
    // The shared wander countdown starts at 1: the wanderer gets a random target on the first tick.
    const Entity& wanderer = state.getEntities()[0];
    EXPECT_FALSE(wanderer.target.x == centre.x && wanderer.target.y == centre.y);
}

TEST(GamePlayState, EveryTickSendsThePlayerAndTheEightEntities)
{
    Game game;
    const std::vector<std::string> start = game.collect(1);
    ASSERT_EQ(start.size(), 1u);
    // The explicit length keeps the embedded zeros, which would otherwise end the string. Ten
    // address characters are padded to 12, the type tag takes 4 and the big-endian integer 4,
    // making 20 bytes.
    EXPECT_EQ(start[0], std::string("/highScore\0\0,i\0\0\0\0\0\0", 20));

    const std::vector<std::string> sent = game.tick();
    ASSERT_EQ(addresses(sent), (std::vector<std::string>{"/player/position/x", "/entity0/position/x",
                                                          "/entity1/position/x", "/entity2/position/x",
                                                          "/entity3/position/x", "/entity4/position/x",
                                                          "/entity5/position/x", "/entity6/position/x",
                                                          "/entity7/position/x"}));
    const Entity& e3 = game.state->getEntities()[3];
    // The player's bundle is at index 0, so entity i is at index i + 1 and entity 3 at 4.
    const std::vector<LibloPeer::ReadMessage> messages = read(sent[4]);
    ASSERT_EQ(messages.size(), 5u);
    const char* suffixes[] = {"/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"};
    // Positions travel as fractions of the 1280 by 720 screen, colours unchanged. Exact equality
    // below also shows that the bundle holds the positions as they stand at the end of the tick.
    const float values[] = {e3.position.x / 1280.0f, e3.position.y / 720.0f, e3.colour.r, e3.colour.g, e3.colour.b};
    for (size_t m = 0; m < 5; ++m)
    {
        EXPECT_EQ(messages[m].path, std::string("/entity3") + suffixes[m]);
        ASSERT_EQ(messages[m].types, "f");
        EXPECT_EQ(messages[m].arguments[0].f, values[m]) << suffixes[m];
    }
    // 16 bytes of bundle header plus five elements of 32: a 4-byte size, an address padded to 20,
    // a 4-byte type tag and a 4-byte float. Sixteen plus 160 is 176.
    for (const std::string& packet : sent)
        EXPECT_EQ(packet.size(), 176u);
}

TEST(GamePlayState, HittingAWandererScoresSendsTheHighScoreAndScatters)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    Entity& wanderer = state.getEntities()[0];
    state.getPlayer().setPosition(wanderer.position);
    // Must be a copy taken before the tick: wanderer is a reference into the state, and the
    // scatter caused by the hit overwrites its position.
    const Point hitAt = wanderer.position;

    const std::vector<std::string> sent = game.tick();
    EXPECT_EQ(state.getScore(), 1);
    EXPECT_EQ(state.getHighScore(), 1);
    // After the nine bundles of the tick: the collision, then the new best at once.
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(firstAddress(sent[9]), "/collision/position/x");
    // Eight bytes more than an entity bundle, because the two position addresses have 21
    // characters and pad to 24 instead of 20. The three colour addresses still fit in 20.
    EXPECT_EQ(sent[9].size(), 184u);
    const std::vector<LibloPeer::ReadMessage> collision = read(sent[9]);
    ASSERT_EQ(collision.size(), 5u);
    // The tolerance leaves room for the wanderer's own step during the tick, since it has not been
    // stopped here.
    EXPECT_NEAR(collision[0].arguments[0].f * 1280.0f, hitAt.x, 16.0f);
    EXPECT_EQ(collision[2].arguments[0].f, Entity::paletteColour(0).r);
    // Same layout as at the start, with the new best of 1 in the last byte of the big-endian
    // integer.
    EXPECT_EQ(sent[10], std::string("/highScore\0\0,i\0\0\0\0\0\1", 20));

    expectScatteredFrom(state.getEntities(), state.getPlayer().position);
    EXPECT_EQ(state.getParticles().getParticles().size(), 16u);
    EXPECT_TRUE(sameColour(state.getPlayer().colour, Entity::paletteColour(0)));
    EXPECT_NEAR(state.getBackgroundColour().g, Entity::paletteColour(0).g * 1.5f, 1e-6f);
    renderBlock(*game.sounder);
    EXPECT_EQ(playingVoices(game.sounder->getScoreVoices()), 1);
    EXPECT_EQ(playingVoices(game.sounder->getResetVoices()), 0);
}

TEST(GamePlayState, HittingAChaserResetsTheScoreAndTakesItsColour)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    // A point is scored first so that the later reset is visible: the score falls from 1 to 0
    // while the best must stay at 1.
    state.getPlayer().setPosition(state.getEntities()[0].position);
    game.tick();
    ASSERT_EQ(state.getScore(), 1);

    state.getPlayer().setPosition(state.getEntities()[3].position);
    const std::vector<std::string> sent = game.tick();
    EXPECT_EQ(state.getScore(), 0);
    EXPECT_EQ(state.getHighScore(), 1);
    EXPECT_TRUE(sameColour(state.getPlayer().colour, Entity::paletteColour(3)));
    // The pitch set takes the index of the entity that was hit.
    EXPECT_EQ(game.sounder->getCurrentSet(), 3);
    const Colour& background = state.getBackgroundColour();
    EXPECT_EQ(background.r, Entity::paletteColour(3).r * 1.5f);
    EXPECT_EQ(background.g, Entity::paletteColour(3).g * 1.5f);
    EXPECT_EQ(background.b, Entity::paletteColour(3).b * 1.5f);
    // The collision and no new best.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(firstAddress(sent[9]), "/collision/position/x");
    expectScatteredFrom(state.getEntities(), state.getPlayer().position);
    renderBlock(*game.sounder);
    EXPECT_EQ(playingVoices(game.sounder->getResetVoices()), 1);

    // Now entity 3 wanders and entity 0 chases.
    game.tick();
    EXPECT_EQ(state.getEntities()[0].target.x, state.getPlayer().position.x);
    EXPECT_NE(state.getEntities()[3].target.x, state.getPlayer().position.x);
}

TEST(GamePlayState, SeparationLeavesTwoEntitiesExactly64Apart)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    // Parks all eight first, so that the pair placed next is the only one close enough to be
    // separated.
    parkEntities(state);
    state.getEntities()[1].setPosition(Point(400.0f, 300.0f));
    state.getEntities()[2].setPosition(Point(420.0f, 300.0f));

    game.tick();
    const Entity& a = state.getEntities()[1];
    const Entity& b = state.getEntities()[2];
    // The lower index moves half the overlap, (64 - 20) / 2, away; the other is put 64 beyond it.
    EXPECT_FLOAT_EQ(a.position.x, 378.0f);
    EXPECT_FLOAT_EQ(a.position.y, 300.0f);
    EXPECT_FLOAT_EQ(b.position.x, 442.0f);
    EXPECT_FLOAT_EQ(b.position.y, 300.0f);
    EXPECT_FLOAT_EQ(distance(a.position, b.position), 64.0f);
    // Both stay put until their targets are set again.
    EXPECT_EQ(a.target.x, a.position.x);
    EXPECT_EQ(b.target.x, b.position.x);
}

TEST(GamePlayState, AVisibleRemoteEntityMakesTheLocalOneGoOutTwice)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    EXPECT_EQ(game.tick().size(), 9u);  // no peer: nothing extra

    OSC::Message show;
    show.setAddress("/entity2/position/x");
    show.addFloat(0.25f);
    // Delivered directly instead of through the socket, so there is no listen thread to wait for
    // and the effect can be checked on the next line.
    state.handleMessage(show);
    // The incoming fraction is scaled back to the screen, 0.25 × 1280 = 320, and becomes the
    // target. The same message makes the hidden entity visible.
    EXPECT_EQ(state.getRemoteEntities()[2].target.x, 320.0f);
    EXPECT_EQ(state.getRemoteEntities()[2].alpha, 1.0f);
    const std::vector<std::string> sent = game.tick();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(firstAddress(sent[9]), "/entity2/position/x");
    // Entity 2's regular bundle is at index 3, after the player and entities 0 and 1. Comparing
    // whole packets proves that the repeat carries identical values.
    EXPECT_EQ(sent[9], sent[3]);  // the local entity 2 again, not the remote one
}

TEST(GamePlayState, ARemoteHitMovesOnlyThatEntity)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    // With the local entities stopped and out of reach, the remote entity is the sole possible
    // hit, and the positions saved below can be compared exactly.
    parkEntities(state);
    const Point player = state.getPlayer().position;
    Entity& remote = state.getRemoteEntities()[5];
    // A remote entity starts with alpha 0, which means hidden, so it has to be made visible to
    // take part.
    remote.setAlpha(1.0f);
    remote.setPosition(Point(player.x + 10.0f, player.y));  // the player's colour: a wanderer

    std::array<Point, 8> before;
    for (size_t i = 0; i < 8; ++i)
        before[i] = state.getEntities()[i].position;
    const std::vector<std::string> sent = game.tick();

    EXPECT_EQ(state.getScore(), 1);
    // The remote entity that was hit is itself moved away, while the local ones stay where they
    // were; a local hit scatters all eight instead.
    EXPECT_GE(distance(remote.position, player), 256.0f);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(state.getEntities()[i].position.x, before[i].x) << i;
        EXPECT_EQ(state.getEntities()[i].position.y, before[i].y) << i;
    }
    EXPECT_TRUE(state.getParticles().getParticles().empty());  // no burst for a remote hit
    // Nine bundles, entity 5 again, the collision, the new best.
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(firstAddress(sent[9]), "/entity5/position/x");
    EXPECT_EQ(firstAddress(sent[10]), "/collision/position/x");
    const std::vector<LibloPeer::ReadMessage> collision = read(sent[10]);
    ASSERT_EQ(collision.size(), 5u);
    // The position sent is that of the hit, (640 + 10) / 1280, and not the place the entity was
    // moved to afterwards.
    EXPECT_FLOAT_EQ(collision[0].arguments[0].f, (player.x + 10.0f) / 1280.0f);
    EXPECT_EQ(firstAddress(sent[11]), "/highScore");
}

TEST(GamePlayState, SeveralRemoteHitsInOneTickCountInIndexOrder)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    parkEntities(state);
    const Point player = state.getPlayer().position;
    // Remote 1 has another colour: a reset that gives the player its colour, after which remote 4,
    // of that same colour, scores. The other order would score nothing and end on pitch set 4.
    for (int i : {1, 4})
    {
        Entity& remote = state.getRemoteEntities()[static_cast<size_t>(i)];
        remote.setAlpha(1.0f);
        remote.setColour(Entity::paletteColour(5));
        // Offsets of 1 and 4 keep both within reach of the player while making their collision
        // packets distinguishable by y.
        remote.setPosition(Point(player.x, player.y + static_cast<float>(i)));
    }
    const std::vector<std::string> sent = game.tick();

    EXPECT_EQ(state.getScore(), 1);
    EXPECT_EQ(state.getHighScore(), 1);
    // Set 1 although the colour is palette entry 5: the set follows the index of the entity that
    // caused the reset, not its colour. The scoring hit on entity 4 leaves it alone.
    EXPECT_EQ(game.sounder->getCurrentSet(), 1);
    EXPECT_TRUE(sameColour(state.getPlayer().colour, Entity::paletteColour(5)));
    std::vector<std::string> extra(sent.begin() + 9, sent.end());
    // Packets are grouped by kind: first the repeats for visible remote entities, then the
    // collisions in index order, then a single high score after all hits have been counted.
    ASSERT_EQ(addresses(extra), (std::vector<std::string>{"/entity1/position/x", "/entity4/position/x",
                                                           "/collision/position/x", "/collision/position/x",
                                                           "/highScore"}));
    // Element 1 of a collision bundle is the y position, so these expect 361 / 720 for entity 1
    // and 364 / 720 for entity 4.
    EXPECT_FLOAT_EQ(read(extra[2])[1].arguments[0].f, (player.y + 1.0f) / 720.0f);
    EXPECT_FLOAT_EQ(read(extra[3])[1].arguments[0].f, (player.y + 4.0f) / 720.0f);
    renderBlock(*game.sounder);
    EXPECT_EQ(playingVoices(game.sounder->getResetVoices()), 1);
    EXPECT_EQ(playingVoices(game.sounder->getScoreVoices()), 1);
}

TEST(GamePlayState, DrawsBackgroundScoresDiscsAndParticlesInOrder)
{
    Game game;
    GamePlayState& state = *game.state;
    game.skipStart();
    state.getPlayer().setPosition(state.getEntities()[0].position);
    game.tick();  // one point and a burst
    // Which tint each background layer gets depends on the phase, so the colour checks below hold
    // for phase 1 alone.
    ASSERT_EQ(state.getBackgroundPhase(), 1);

    auto drawer = std::make_shared<GameDrawer>();
    drawer->beginFrame();
    state.draw(drawer, 0.5f);
    const auto& draws = drawer->draws;
    // Three background layers, two texts, eighteen discs (eight local entities, eight remote ones
    // and the two players) and the sixteen particles of one burst.
    ASSERT_EQ(draws.size(), 3u + 2u + 18u + 16u);
    const Colour c = state.getBackgroundColour();
    // Phase 1: fill with T1, Background2 with T2, Background1 with T0.
    EXPECT_EQ(draws[0].kind, L"fillRect");
    // The tints T0, T1 and T2 multiply the background colour by 0.75, 0.85 and 1.
    EXPECT_FLOAT_EQ(draws[0].colour.r, c.r * 0.85f);
    EXPECT_EQ(draws[0].scale.x, 1280.0f);
    EXPECT_EQ(draws[1].name, L"Background2");
    EXPECT_FLOAT_EQ(draws[1].colour.g, c.g);
    // The image is stretched over the whole screen: 1280 / 10 and 720 / 5.625 both give 128.
    EXPECT_FLOAT_EQ(draws[1].scale.x, 10.0f);
    EXPECT_FLOAT_EQ(draws[1].scale.y, 5.625f);
    EXPECT_EQ(draws[2].name, L"Background1");
    EXPECT_FLOAT_EQ(draws[2].colour.b, c.b * 0.75f);
    EXPECT_EQ(draws[3].kind, L"drawText");
    EXPECT_EQ(draws[3].name, L"1 (1)");
    EXPECT_EQ(draws[3].font, L"BigFont");
    EXPECT_EQ(draws[3].position.y, 160.0f);
    EXPECT_EQ(draws[3].justification, 1);
    EXPECT_FLOAT_EQ(draws[3].colour.r, c.r * 0.6f);
    EXPECT_EQ(draws[4].name, L"0");
    EXPECT_EQ(draws[4].font, L"MedFont");
    EXPECT_EQ(draws[4].position.y, 700.0f);
    for (size_t i = 5; i < 23; ++i)
    {
        EXPECT_EQ(draws[i].name, L"BlobBig") << i;
        EXPECT_EQ(draws[i].scale.x, 0.25f);
    }
    // Hidden remote discs are still drawn, with alpha 0, so the number and order of draws do not
    // depend on whether a peer is present.
    EXPECT_EQ(draws[13].alpha, 0.0f);  // hidden remote entity 0
    EXPECT_EQ(draws[21].alpha, 0.0f);  // hidden remote player
    // Discs are placed by their corner, hence half the width of 64 is subtracted. The local player
    // comes last of the discs and so lies on top of them.
    EXPECT_EQ(draws[22].position.x, state.getPlayer().position.x - 32.0f);
    EXPECT_EQ(draws[22].alpha, 1.0f);
    for (size_t i = 23; i < draws.size(); ++i)
        EXPECT_EQ(draws[i].name, L"Blob") << i;
}

TEST(GamePlayState, EscapeReturnsToTheTitleAndTheMouseSteers)
{
    Game game;
    game.state->mouseMove(Point(100.0f, 50.0f));
    // The mouse sets the target and not the position; the player gets there through later updates.
    EXPECT_EQ(game.state->getPlayer().target.x, 100.0f);
    EXPECT_EQ(game.state->getPlayer().target.y, 50.0f);
    game.state->keyDown(L"Action", L"z", 0);
    EXPECT_TRUE(game.app.changes.empty());
    game.state->keyDown(L"Escape", L"Escape", 0);
    EXPECT_EQ(game.app.changes, std::vector<std::wstring>{L"TitleScreen"});
}

TEST(Particles, LiveByTheirSpeedShrinkAndFade)
{
    setRandomSeed(77);
    Particles particles;
    particles.burst(Point(100.0f, 100.0f));
    particles.burst(Point(500.0f, 200.0f));
    ASSERT_EQ(particles.getParticles().size(), 32u);

    // A particle of speed s loses s / 36 / 4 of its life per tick: it lives about 144 / s ticks,
    // between 24 (speed 6) and 576 (speed 0.25), and flies s units a tick from where it burst.
    struct Tracked
    {
        float speed;
        Point start;
        int expectedLife;
        int diedAt = -1;
    };
    std::vector<Tracked> tracked;
    for (const Particles::Particle& p : particles.getParticles())
    {
        EXPECT_GE(p.speed, 0.25f);
        EXPECT_LE(p.speed, 6.0f);
        EXPECT_EQ(p.life, 1.0f);
        // For example, speed 5 gives 144 / 5 = 28.8, so the particle should be gone after tick 29.
        tracked.push_back({p.speed, Point(p.x, p.y), static_cast<int>(std::ceil(144.0f / p.speed))});
    }
    // The slowest possible particle lasts 576 ticks, so 600 is enough for all to die and still
    // ends the loop if one never does.
    for (int tick = 1; tick <= 600 && !particles.getParticles().empty(); ++tick)
    {
        particles.update();
        for (Tracked& t : tracked)
        {
            bool alive = false;
            for (const Particles::Particle& p : particles.getParticles())
                if (p.speed == t.speed)
                {
                    alive = true;
                    // The tolerance grows with the tick because every step adds a little rounding
                    // error to the position.
                    EXPECT_NEAR(std::hypot(p.x - t.start.x, p.y - t.start.y), t.speed * static_cast<float>(tick),
                                0.001f * static_cast<float>(tick));
                }
            if (!alive && t.diedAt < 0)
                t.diedAt = tick;
        }
    }
    EXPECT_TRUE(particles.getParticles().empty());
    for (const Tracked& t : tracked)
        EXPECT_NEAR(t.diedAt, t.expectedLife, 1) << "speed " << t.speed;

    // Drawn shrunk and faded by their life.
    particles.burst(Point(300.0f, 300.0f));
    particles.setColour(Colour(0.0f, 0.5f, 1.0f));
    // Ten ticks take at most 6 × 10 / 144, about 0.42, from a life, so the whole burst survives
    // with visibly reduced values.
    for (int tick = 0; tick < 10; ++tick)
        particles.update();
    ASSERT_FALSE(particles.getParticles().empty());
    const Particles::Particle p = particles.getParticles()[0];
    GameDrawer drawer;
    particles.draw(drawer);
    ASSERT_EQ(drawer.draws.size(), particles.getParticles().size());
    EXPECT_EQ(drawer.draws[0].name, L"Blob");
    EXPECT_FLOAT_EQ(drawer.draws[0].alpha, p.life);
    // Scale and offset shrink together: at full life the particle is 16 wide and drawn 8 left of
    // its centre, at half life 8 and 4. This keeps it centred on its position.
    EXPECT_FLOAT_EQ(drawer.draws[0].scale.x, 0.5f * p.life);
    EXPECT_FLOAT_EQ(drawer.draws[0].position.x, p.x - 8.0f * p.life);
    // From the burst colour at full life towards white at none.
    EXPECT_FLOAT_EQ(drawer.draws[0].colour.r, 1.0f - p.life);
    EXPECT_FLOAT_EQ(drawer.draws[0].colour.b, 1.0f);
}

TEST(Particles, AFloodOfBurstsIsCapped)
{
    Particles particles;
    for (int i = 0; i < 1000; ++i)
        particles.burst(Point(10.0f, 10.0f));
    // The bursts ask for 16,000 particles in all; whatever exceeds the cap is dropped.
    EXPECT_EQ(particles.getParticles().size(), Particles::maxParticles);
    // Room comes back as particles die.
    for (int i = 0; i < 600; ++i)
        particles.update();
    EXPECT_TRUE(particles.getParticles().empty());
    particles.burst(Point(10.0f, 10.0f));
    // A full burst of 16 again shows that reaching the cap has no lasting effect once the old
    // particles are gone.
    EXPECT_EQ(particles.getParticles().size(), 16u);
}

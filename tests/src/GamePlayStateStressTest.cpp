// The listen thread flooded with datagrams while the game thread ticks and draws; also run under
// ThreadSanitizer, which must stay quiet.
#include "GameFixture.h"
#include "TestDeadline.h"

#include "GamePlayState.h"
#include "Random.h"
#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace GameFixture;

namespace
{
testing::Environment* const threads = testing::AddGlobalTestEnvironment(new RegisterThreadBackend);

std::string bundleFor(const std::string& prefix, float x, float y, float r, float g, float b)
{
    OSC::Bundle bundle;
    const char* suffixes[] = {"/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"};
    const float values[] = {x, y, r, g, b};
    for (int i = 0; i < 5; ++i)
    {
        auto* message = new OSC::Message();
        message->setAddress(prefix + suffixes[i]);
        message->addFloat(values[i]);
        bundle.addMessage(message, true);
    }
    const int size = bundle.getSize();
    return std::string(bundle.getData(), static_cast<size_t>(size));
}
}

TEST(GamePlayStateStress, FloodedWhileTickingAndDrawing)
{
    FakeApplication app;
    app.settings.settings[L"Listen Port"] = L"0";
    UdpReceiver sink;  // what the game sends goes here and is never read
    app.settings.settings[L"Send Port"] = std::to_wstring(sink.port());
    setRandomSeed(3);
    auto state = std::make_unique<GamePlayState>(app, nullptr);
    const uint16_t port = state->getBoundListenPort();
    ASSERT_NE(port, 0);

    // A peer's tick, a collision and a high score, round and round.
    std::vector<std::string> packets;
    for (int i = 0; i < 8; ++i)
        packets.push_back(bundleFor("/entity" + std::to_string(i), 0.1f * static_cast<float>(i), 0.5f, 0.5f, 0.5f, 0.9f));
    packets.push_back(bundleFor("/player", 0.5f, 0.5f, 0.2f, 0.2f, 0.2f));
    packets.push_back(bundleFor("/collision", 0.5f, 0.25f, 1.0f, 0.0f, 0.0f));
    OSC::Message highScore;
    highScore.setAddress("/highScore");
    highScore.addInt(17);
    const int highScoreSize = highScore.getSize();
    packets.emplace_back(highScore.getData(), static_cast<size_t>(highScoreSize));

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flooder([&] {
        UdpReceiver sender;
        for (size_t n = 0; !stop.load(std::memory_order_relaxed); ++n)
        {
            sender.sendTo(port, packets[n % packets.size()]);
            sent.fetch_add(1, std::memory_order_relaxed);
        }
    });

    auto drawer = std::make_shared<GameDrawer>();
    // Tick and draw until a good many datagrams have gone through the queue.
    int ticks = 0;
    while (ticks < 20000 && (state->getReceivedDatagrams() < 2000 || ticks < 200))
    {
        state->update();
        drawer->beginFrame();
        state->draw(drawer, 0.0f);
        ++ticks;
    }
    EXPECT_GE(state->getReceivedDatagrams(), 2000u) << ticks << " ticks";
    // Everything the flood carries has arrived and was applied.
    EXPECT_EQ(state->getRemoteHighScore(), 17);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(state->getRemoteEntities()[static_cast<size_t>(i)].alpha, 1.0f) << i;
    EXPECT_EQ(state->getRemotePlayer().alpha, 0.5f);
    EXPECT_EQ(state->getRemotePlayer().colour.r, 0.2f);

    // Leaving play while the flood goes on: the listen thread stops within the test's bound.
    auto leaving = std::async(std::launch::async, [&] { state.reset(); });
    const bool left = leaving.wait_for(std::chrono::milliseconds(TestSupport::millisecondsLeft())) ==
                      std::future_status::ready;
    stop.store(true);
    flooder.join();
    if (!left)
    {
        // The thread that waits for the listen thread can be neither joined nor left behind.
        std::fprintf(stderr, "GamePlayState's listen thread did not stop during a flood within %d s\n",
                     static_cast<int>(TestSupport::testTimeBound.count()));
        std::_Exit(1);
    }
    EXPECT_GT(sent.load(), 0);
}

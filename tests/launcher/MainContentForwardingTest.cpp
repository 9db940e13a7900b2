// The window's patch bay engine as the launcher closes: forwarding stops with the window.
#include "app/MainContentComponent.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

TEST (MainContentForwarding, ClosingDuringAFloodStopsForwardingWhileTheFloodGoesOn)
{
    UdpPeer destination;
    auto content = std::make_unique<MainContentComponent>();
    auto& bay = content->getPatchBay();
    const auto send = bay.addSendPort ("Peer", "127.0.0.1", destination.port());
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 4; ++i)
    {
        // Port 0 lets the system choose a free port, so the number to flood is read back from
        // boundPort.
        const auto listen = bay.addListenPort ("Game", 0);
        ASSERT_TRUE (bay.getListenPort (listen)->listening);
        ports.push_back (bay.getListenPort (listen)->boundPort);
        ASSERT_NE (bay.addWire (listen, send), PatchBay::noId);
    }

    // Atomic because this thread clears the flag while the flood thread reads it.
    std::atomic<bool> flooding { true };
    std::thread flood ([&]
    {
        UdpPeer sender;
        while (flooding.load())
            for (const auto port : ports)
                sender.sendTo (port, std::string (176, 'x'));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Waits until a first datagram has come through, ten seconds at most, so that the window
    // closes while forwarding is busy.
    while (destination.drain (0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    const auto closing = std::chrono::steady_clock::now();
    // The bay reference points into the content and must not be used after this.
    content.reset();
    const auto took = std::chrono::steady_clock::now() - closing;
    EXPECT_LT (took, std::chrono::seconds (1)) << "the forwarding thread did not stop at once";

    // The flood still runs: whatever was in flight arrives, then nothing more.
    destination.drain (200);
    EXPECT_FALSE (destination.receive (300).has_value()) << "a datagram was sent after closing";
    EXPECT_TRUE (flooding.load());

    // The flood thread uses flooding and ports by reference, so it has to be joined before they go
    // out of scope; destroying a thread still joinable would end the program.
    flooding = false;
    flood.join();
}

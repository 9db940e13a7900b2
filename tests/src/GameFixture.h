#pragma once

// What the game's in-process tests share: an application with just the settings, the drawing-area
// size and the state switch (FakeApplication.h); a drawer that records the game's drawing calls; the SDL thread
// backend the listen thread needs. The loopback sockets come from LoopbackSocket.h.

#include "AppSettings.h"
#include "FakeApplication.h"
#include "LoopbackSocket.h"
#include "TestDeadline.h"
#include "Application.h"
#include "RecordingDrawer.h"
#include "ResourceLists.h"
#include "SDL2.0Backend/SDL2.0Thread.h"
#include "helper/Thread.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace GameFixture
{
using TestSupport::FakeApplication;
using TestSupport::UdpReceiver;
using TestSupport::freePort;
using TestSupport::portIsFree;
using TestSupport::waitFor;

// As the entry function does, before any state exists.
class RegisterThreadBackend : public testing::Environment
{
public:
    void SetUp() override
    {
        static SDL2_0Thread::SDL2_0Creator creator;
        Thread::addCreator(&creator);
    }
};

// Records every drawing call the game makes, in order, since the last beginFrame.
class GameDrawer : public TestSupport::RecordingDrawer
{
public:
    struct Call
    {
        std::wstring kind;  // "fillRect", "drawTiledImage", "drawImage", "drawText", "drawCachedText"
        std::wstring name;  // image name, or the text
        std::wstring font;
        Point position;
        Point scale;  // for a tiled image its texture scale; for a rectangle its size
        Colour colour;
        float alpha = 0.0f;
        float maxWidth = 0.0f;
        int justification = 0;
    };

    void beginFrame() override
    {
        RecordingDrawer::beginFrame();
        draws.clear();
    }
    void fillRect(const Point& position, const Point& rectSize, const Colour& colour, float alpha) override
    {
        RecordingDrawer::fillRect(position, rectSize, colour, alpha);
        draws.push_back({L"fillRect", L"", L"", position, rectSize, colour, alpha});
    }
    void drawImage(const std::wstring& name, const Point& position, const Point& scale, const Colour& colour,
                   float alpha) override
    {
        draws.push_back({L"drawImage", name, L"", position, scale, colour, alpha});
    }
    void drawTiledImage(const std::wstring& name, const Point& position, const Point& areaSize, const Point& offset,
                        const Point& textureScale, const Colour& colour, float alpha) override
    {
        draws.push_back({L"drawTiledImage", name, L"", position, textureScale, colour, alpha});
        tiledSizes.push_back(areaSize);
        tiledOffsets.push_back(offset);
    }
    void drawText(const std::wstring& text, const std::wstring& fontName, const Point& position, float maxWidth,
                  int justification, float scale, const Colour& colour, float alpha) override
    {
        draws.push_back({L"drawText", text, fontName, position, Point(scale, scale), colour, alpha, maxWidth,
                         justification});
    }
    void drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout&, const Point& position,
                        float maxWidth, int justification, float scale, const Colour& colour, float alpha) override
    {
        draws.push_back({L"drawCachedText", text, fontName, position, Point(scale, scale), colour, alpha, maxWidth,
                         justification});
    }

    std::vector<Call> draws;
    std::vector<Point> tiledSizes;
    std::vector<Point> tiledOffsets;
};

// The address of an OSC packet: the bundle's first message's address for a bundle.
inline std::string firstAddress(const std::string& packet)
{
    if (packet.rfind("#bundle", 0) == 0 && packet.size() > 20)
        return std::string(packet.c_str() + 20);
    return std::string(packet.c_str());
}

}

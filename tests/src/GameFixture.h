#pragma once

// What the game's in-process tests share: an application with just the settings, the drawing-area
// size and the state switch; a drawer that records the game's drawing calls; a plain UDP receiver
// on 127.0.0.1; the SDL thread backend the listen thread needs.

#include "AppSettings.h"
#include "WaitFor.h"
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

class FakeApplication : public Application
{
public:
    void initialise(CmdLineParams&) override {}
    void processAudio(float*, float*, int) override {}
    void run() override {}
    void quit() override { ++quits; }
    void setMousePosition(const Point&) override {}
    void grabMouse(bool) override {}
    void changeState(const std::wstring& name) override { changes.push_back(name); }
    void registerGameState(const std::wstring& name, GameStateCreatorBase*, bool isStartState) override
    {
        registered.push_back(name + (isStartState ? L" (start)" : L""));
    }
    uint32_t getTicks() override { return 0; }
    AppSettings& getAppSettings() override { return settings; }
    ResourceLists& getResourceLists() override { return lists; }
    std::shared_ptr<GlobalData> getGlobalData() override { return nullptr; }
    const float* getDrawingAreaSize() override { return area; }
    std::shared_ptr<AudioDevice> getAudioDevice() override { return nullptr; }
    void setAudioDevice(std::shared_ptr<AudioDevice>) override {}

    AppSettings settings;
    ResourceLists lists;
    float area[2] = {1280.0f, 720.0f};
    std::vector<std::wstring> changes;
    std::vector<std::wstring> registered;
    int quits = 0;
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

// A datagram socket bound to 127.0.0.1 on a port the system picks.
class UdpReceiver
{
public:
    // On the given port, or one the system picks; port() is 0 when the bind failed.
    explicit UdpReceiver(uint16_t wanted = 0)
    {
        handle = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(wanted);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
            return;
        socklen_t size = sizeof(local);
        getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size);
        boundPort = ntohs(local.sin_port);
        // Room for a flood without loss while a test is busy elsewhere.
        int bytes = 4 << 20;
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    ~UdpReceiver() { close(handle); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    uint16_t port() const { return boundPort; }
    int descriptor() const { return handle; }

    // One datagram, or false when none comes within the time-out.
    bool receive(std::string& datagram, int timeoutMilliseconds = 2000)
    {
        pollfd descriptor{handle, POLLIN, 0};
        if (poll(&descriptor, 1, timeoutMilliseconds) <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = recv(handle, buffer, sizeof(buffer), 0);
        if (got < 0)
            return false;
        datagram.assign(buffer, static_cast<size_t>(got));
        return true;
    }

    // Everything already waiting.
    std::vector<std::string> drain()
    {
        std::vector<std::string> all;
        std::string datagram;
        while (receive(datagram, 0))
            all.push_back(datagram);
        return all;
    }

    void sendTo(uint16_t port, const std::string& bytes) const
    {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(handle, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
               sizeof(destination));
    }

private:
    int handle = -1;
    uint16_t boundPort = 0;
};

// The address of an OSC packet: the bundle's first message's address for a bundle.
inline std::string firstAddress(const std::string& packet)
{
    if (packet.rfind("#bundle", 0) == 0 && packet.size() > 20)
        return std::string(packet.c_str() + 20);
    return std::string(packet.c_str());
}

}

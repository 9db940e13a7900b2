// A small game on the framework: it opens a window, loads a few resources behind the loading
// screen, changes to its start state, draws a green frame with OpenGL, reports what it saw on
// standard output and quits. The framework's end-to-end test runs it under Xvfb.

#include "AppSettings.h"
#include "Application.h"
#include "CmdLineParams.h"
#include "GameState.h"
#include "GameStateCreator.h"
#include "GlobalData.h"
#include "RecordingDrawer.h"
#include "RecordingSounder.h"
#include "ResourceLists.h"
#include "SDL2.0Backend/SDL2.0Main.h"

#include <GL/gl.h>
#include <iostream>

const std::wstring applicationName = L"OstrelDemo";

namespace
{
// Draws its rectangles with fixed-function OpenGL; records everything else.
class DemoDrawer : public TestSupport::RecordingDrawer
{
public:
    void init(int windowWidth, int windowHeight, AppSettings& settings) override
    {
        RecordingDrawer::init(windowWidth, windowHeight, settings);
        glViewport(0, 0, windowWidth, windowHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, size[0], size[1], 0.0, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    void beginFrame() override
    {
        RecordingDrawer::beginFrame();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void fillRect(const Point& position, const Point& rectSize, const Colour& colour, float alpha) override
    {
        glColor4f(colour.r, colour.g, colour.b, alpha);
        glRectf(position.x, position.y, position.x + rectSize.x, position.y + rectSize.y);
    }
};

class DemoStart : public GameState
{
public:
    DemoStart(Application& application, std::shared_ptr<Sounder> sounder) : GameState(application, sounder) {}

    void draw(const std::shared_ptr<Drawer>& drawer, float) override
    {
        const float* area = drawer->getSize();
        drawer->fillRect(Point(0.0f, 0.0f), Point(area[0], area[1]), Colour(0.0f, 1.0f, 0.0f), 1.0f);
        if (++frames == 1)
        {
            unsigned char pixel[4] = {};
            glFinish();
            const float* window = drawer->getWindowSize();
            glReadPixels(static_cast<int>(window[0] / 2), static_cast<int>(window[1] / 2), 1, 1, GL_RGBA,
                         GL_UNSIGNED_BYTE, pixel);
            auto* recorder = dynamic_cast<TestSupport::RecordingDrawer*>(drawer.get());
            std::cout << "Start state reached: DemoStart\n"
                      << "Loaded: " << (recorder ? recorder->calls.size() - 1 : 0) << "\n"
                      << "Centre pixel: " << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]) << "\n"
                      << std::flush;
        }
        if (frames == 3)
            quit();
    }
    std::wstring getName() override { return L"DemoStart"; }

private:
    int frames = 0;
};

GameStateCreator<DemoStart> demoStartCreator;
}

void addResources(ResourceLists& lists)
{
    for (const wchar_t* name : {L"Glow", L"Blur", L"Wave"})
        lists.shaders.push_back(std::make_shared<ResourceLists::ShaderDefinition>(
            ResourceLists::ShaderDefinition{name, L"void main() {}", L"void main() {}"}));
}

void AppSettings::initialise(CmdLineParams& params, Application& application, KeyManager&)
{
    params.addParam(L"Listen Port", L"--listenPort", L"-lp", true, L"5678", this);
    application.registerGameState(L"DemoStart", &demoStartCreator, true);
}

std::shared_ptr<GlobalData> AppSettings::createGlobalData()
{
    return std::make_shared<GlobalData>();
}

std::shared_ptr<Drawer> AppSettings::createDrawer(const std::wstring&)
{
    return std::make_shared<DemoDrawer>();
}

std::shared_ptr<Sounder> AppSettings::createSounder()
{
    return std::make_shared<TestSupport::RecordingSounder>();
}

int main(int argc, char* argv[])
{
    return ostrelMain(argc, argv);
}

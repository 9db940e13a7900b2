// A small game on the framework: it opens a window, loads a few shaders behind the loading
// screen with the library's renderer, changes to its start state, draws a green frame, reports
// what the window shows on standard output and quits. The framework's end-to-end test runs it under Xvfb.

#include "AppSettings.h"
#include "Application.h"
#include "CmdLineParams.h"
#include "GameState.h"
#include "GameStateCreator.h"
#include "GlobalData.h"
#include "RecordingSounder.h"
#include "ResourceLists.h"
#include "SDL2.0Backend/SDL2.0Main.h"
#include "drawing/DrawerChoice.h"

#include <iostream>
#include <vector>

const std::wstring applicationName = L"OstrelDemo";

namespace
{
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
            // What the renderer drew into the window: RGB rows from the bottom.
            std::vector<unsigned char> pixels;
            drawer->grabFrame(pixels);
            const float* window = drawer->getWindowSize();
            const size_t width = static_cast<size_t>(window[0]), height = static_cast<size_t>(window[1]);
            const size_t centre = ((height / 2) * width + width / 2) * 3;
            std::cout << "Start state reached: DemoStart\n";
            if (pixels.size() >= width * height * 3)
                std::cout << "Centre pixel: " << int(pixels[centre]) << " " << int(pixels[centre + 1]) << " "
                          << int(pixels[centre + 2]) << "\n";
            std::cout << std::flush;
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
        lists.shaders.push_back(std::make_shared<ResourceLists::ShaderDefinition>(ResourceLists::ShaderDefinition{
            name, L"void main() { gl_Position = ftransform(); }", L"void main() { gl_FragColor = vec4(1.0); }"}));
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

std::shared_ptr<Drawer> AppSettings::createDrawer(const std::wstring& drawerName)
{
    return DrawerChoice::create(drawerName);
}

std::shared_ptr<Sounder> AppSettings::createSounder()
{
    return std::make_shared<TestSupport::RecordingSounder>();
}

int main(int argc, char* argv[])
{
    return ostrelMain(argc, argv);
}

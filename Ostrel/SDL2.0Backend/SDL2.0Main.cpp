/*
 * Runs the application from start to exit code. The thread and critical-section factories are
 * registered before the application is built, so they are in place for whatever it creates; the
 * options then go to initialise(), which must come before run().
 */
#include "SDL2.0Backend/SDL2.0Main.h"

#include "CmdLineParams.h"
#include "SDL2.0Backend/SDL2.0Application.h"
#include "SDL2.0Backend/SDL2.0CriticalSection.h"
#include "SDL2.0Backend/SDL2.0Thread.h"
#include "helper/BackendCritSec.h"
#include "helper/DebugFile.h"
#include "helper/Thread.h"
#include "helper/UTF8File.h"

#include <memory>
#include <string>
#include <vector>

int ostrelMain(int argc, char* argv[])
{
    // Process-wide factories that the registrations only point to.
    static SDL2_0Thread::SDL2_0Creator threadCreator;
    static SDL2_0CriticalSection::SDL2_0Creator critSecCreator;
    Thread::addCreator(&threadCreator);
    BackendCritSec::addCreator(&critSecCreator);

    DEBUG_LOG("SDL2.0Main: App started.");

    auto application = std::make_unique<SDL2_0Application>();

    std::vector<std::wstring> arguments;
    // The program's own name at index 0 is skipped. A null entry becomes an empty argument, so
    // later ones keep their positions.
    for (int i = 1; i < argc; ++i)
    {
        std::wstring argument;
        charToWstring(argv[i] ? argv[i] : "", argument);
        arguments.push_back(argument);
    }
    auto params = std::make_unique<CmdLineParams>(arguments);
    DEBUG_LOG("SDL2.0Main: CmdLineParams initialised.");

    application->initialise(*params);
    DEBUG_LOG("SDL2.0Main: Application initialised.");

    application->run();
    DEBUG_LOG("SDL2.0Main: Quitting.");

    // A game that could not be shown ends with a failure, so that whoever started it can tell.
    const int exitCode = application->hasStartFailed() ? 1 : 0;
    // The exit code had to be read first, since the application is destroyed here.
    params.reset();
    application.reset();
    return exitCode;
}

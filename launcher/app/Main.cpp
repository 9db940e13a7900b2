/*
 * Decides what one start of the program becomes: a relay, a headless run, a printed answer or the
 * window. The checks go in order and the first that applies ends the process with its own exit
 * code: the relay's or the headless mode's result, 2 for a command-line mistake, 0 for help or
 * version, 1 without a display. When none applies, the application factory is set and the
 * framework's main takes over, its result becoming the exit code.
 */
#include "app/VARDENLauncherApplication.h"
#include "forwarding/HeadlessMode.h"
#include "forwarding/PatchBay.h"
#include "games/GameProcess.h"

#include <X11/Xlib.h>

#include <cstring>
#include <iostream>

namespace
{
    bool isOption (int argc, char* argv[], const char* name)
    {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp (argv[i], name) == 0)
                return true;
        return false;
    }

    void printUsage (std::ostream& out)
    {
        out << "Usage: VARDENLauncher [--patch FILE] [--web [ADDRESS:]PORT [--web-token-file FILE]]\n"
               "       VARDENLauncher --headless --patch FILE [--stats SECONDS] [--record PORT=FILE]...\n"
               "                      [--web [ADDRESS:]PORT [--web-token-file FILE]]\n\n"
               "  --patch FILE              open the window wired as the saved patch FILE says\n"
            << HeadlessMode::getUsage()
            << "  --version                 print the version\n" << std::flush;
    }

    /** Whether an X server answers: the framework's windows need one and fail badly without. */
    bool canOpenDisplay()
    {
        // A null name makes Xlib read DISPLAY. The connection is only a probe, so it is closed
        // again at once.
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;
        XCloseDisplay (display);
        return true;
    }
}

// The command line is read before the framework starts its application: the relay of a started
// game's standard error, the headless mode, help and version never touch a display, and run on
// machines that have none.
int main (int argc, char* argv[])
{
    if (const auto relayed = GameProcess::runRelayIfAsked (argc, argv))
        return *relayed;
    if (HeadlessMode::isRequested (argc, argv))
        return HeadlessMode::main (argc, argv);
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    // Tested ahead of help and version: a line with a mistake found in it gives the usage on
    // standard error and code 2, even with --help present.
    if (const auto mistake = VARDENLauncherApplication::findCommandLineMistake (arguments); mistake.isNotEmpty())
    {
        std::cerr << "VARDENLauncher: " << mistake << "\n";
        printUsage (std::cerr);
        return 2;
    }
    if (isOption (argc, argv, "--help") || isOption (argc, argv, "-h"))
    {
        printUsage (std::cout);
        return 0;
    }
    if (isOption (argc, argv, "--version"))
    {
        std::cout << VARDENLauncherApplication::applicationName << " " << VARDENLauncherApplication::applicationVersion << "\n";
        return 0;
    }
    if (! canOpenDisplay())
    {
        std::cerr << "VARDENLauncher: no display: set DISPLAY or run under a desktop"
                     " (to forward without a window: VARDENLauncher --headless --patch FILE)" << std::endl;
        return 1;
    }

    PatchBay::allowManyPorts();
    // Has to be set before the framework's main is called, which uses it to make the application
    // object.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new VARDENLauncherApplication(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}

// Starts a game as the launcher does, watching it, and exits at once with the game still running
// and its standard error still open: a launcher that quits while its game goes on. Prints
// "started" or the reason the start failed.
#include "games/GameProcess.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (const auto relayed = GameProcess::runRelayIfAsked (argc, argv))
        return *relayed;
    if (argc != 2)
        return 2;
    GameProcess::Watch watch;
    const auto started = GameProcess::start (juce::File (argv[1]), {}, &watch);
    std::printf ("%s\n", started.wasOk() ? "started" : started.getErrorMessage().toRawUTF8());
    return started.wasOk() ? 0 : 1;
}

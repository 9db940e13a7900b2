// The entry point: the library's entry function builds the application, which calls the game's
// hooks (AppSettings.cpp) and runs the frame loop until a state quits.

#include "SDL2.0Backend/SDL2.0Main.h"

int main(int argc, char* argv[])
{
    return ostrelMain(argc, argv);
}

/*
 * Passes the command line to ostrelMain and returns its result.
 */
#include "SDL2.0Backend/SDL2.0Main.h"

int main(int argc, char* argv[])
{
    return ostrelMain(argc, argv);
}

#pragma once

// The framework's entry function: a game's main only calls it with its arguments. Registers the
// SDL backends, builds the application and its options, runs it and returns the exit code (0).
int ostrelMain(int argc, char* argv[]);

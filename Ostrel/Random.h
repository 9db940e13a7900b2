#pragma once

#include <cstdint>

// The game library's random source: a counter hashed on every draw, seeded on first use with the
// current time in whole seconds. Not synchronised: game thread only.

// A float in (0, 1].
float randomFloat();
// An int in 0..k-1.
int randomInt(int k);
// Restarts the sequence from a known counter value (tests and replays).
void setRandomSeed(uint32_t seed);

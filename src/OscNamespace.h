#pragma once

#include "network/OscQueryServer.h"

#include <vector>

// The game's OSC address space as tools see it over OSCQuery: every address it sends and
// accepts, in one table.
namespace OscNamespace
{
// The prefixes whose five-message bundles the game sends, in table order: "/player",
// "/entity0" to "/entity7", "/collision".
constexpr int numPrefixes = 10;
constexpr int numFields = 5;
// Index in the table of prefix p's field f (position x, y, colour r, g, b), and of "/highScore".
constexpr int methodIndex(int prefix, int field) { return prefix * numFields + field; }
constexpr int highScoreIndex = numPrefixes * numFields;

std::vector<OscQueryMethod> methods();
}

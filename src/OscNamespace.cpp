/*
 * Builds the table of OSC addresses that OSCQuery tools are shown, by crossing a list of address
 * prefixes with a list of value fields and adding the high score at the end. The two constant
 * lists hold the texts, and methods() joins them into a new vector on each call. Callers find an
 * entry by position through methodIndex() and highScoreIndex, so the order of both lists and of
 * the loops is part of the contract.
 */
#include "OscNamespace.h"

#include <string>

namespace
{
struct Prefix
{
    const char* path;
    const char* reading;  // what the game sends there
    const char* writing;  // what a message there does here
};

// Row order is the prefix argument of methodIndex(). A row too few would still compile but leave
// null pointers, from which methods() would build strings.
const Prefix prefixes[OscNamespace::numPrefixes] = {
    {"/player", "this game's player disc", "moves and colours the peer's player disc shown here, at half opacity"},
    {"/entity0", "this game's disc 0", "moves and colours the peer's disc 0 shown here"},
    {"/entity1", "this game's disc 1", "moves and colours the peer's disc 1 shown here"},
    {"/entity2", "this game's disc 2", "moves and colours the peer's disc 2 shown here"},
    {"/entity3", "this game's disc 3", "moves and colours the peer's disc 3 shown here"},
    {"/entity4", "this game's disc 4", "moves and colours the peer's disc 4 shown here"},
    {"/entity5", "this game's disc 5", "moves and colours the peer's disc 5 shown here"},
    {"/entity6", "this game's disc 6", "moves and colours the peer's disc 6 shown here"},
    {"/entity7", "this game's disc 7", "moves and colours the peer's disc 7 shown here"},
    {"/collision", "the disc this game's player last hit",
     "sets the place and colour of a burst of particles, which bursts when the blue component arrives"},
};

struct Field
{
    const char* suffix;
    const char* what;
    const char* unit;
    const char* extendedType;
};

// The order here is the field argument: methodIndex(3, 2) is 3 * 5 + 2 = 17, "/entity2/colour/r".
const Field fields[OscNamespace::numFields] = {
    {"/position/x", "horizontal position (0 at the left edge, 1 at the right)", "position.cart2D.x",
     "position.normalised.x"},
    {"/position/y", "vertical position (0 at the top edge, 1 at the bottom)", "position.cart2D.y",
     "position.normalised.y"},
    {"/colour/r", "red component", "color.rgb.r", "color.component.r"},
    {"/colour/g", "green component", "color.rgb.g", "color.component.g"},
    {"/colour/b", "blue component", "color.rgb.b", "color.component.b"},
};
}

std::vector<OscQueryMethod> OscNamespace::methods()
{
    std::vector<OscQueryMethod> table;
    for (const Prefix& prefix : prefixes)
        for (const Field& field : fields)
        {
            OscQueryMethod method;
            method.path = std::string(prefix.path) + field.suffix;
            method.type = "f";
            // In OSCQuery 3 means both readable and writable, hence the two halves of the
            // description.
            method.access = 3;
            method.hasRange = true;
            method.minimum = 0.0;
            method.maximum = 1.0;
            method.unit = field.unit;
            method.extendedType = field.extendedType;
            // The row texts are fragments that must read on within this sentence.
            method.description = std::string("Reading: ") + prefix.reading + ", its " + field.what +
                                 "; sent 60 times a second in play. Writing: " + prefix.writing + ".";
            table.push_back(std::move(method));
        }
    OscQueryMethod highScore;
    highScore.path = "/highScore";
    highScore.type = "i";
    highScore.access = 3;
    highScore.description = "Reading: this game's high score, sent when play starts and each time it rises. "
                            "Writing: sets the peer's high score shown at the bottom of the screen.";
    // Must come after the loops: 10 * 5 entries precede it, which puts it at highScoreIndex, 50.
    table.push_back(std::move(highScore));
    return table;
}

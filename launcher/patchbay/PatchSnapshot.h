#pragma once

#include "forwarding/patch/PatchFile.h"

#include <juce_core/juce_core.h>

class Patcher;

/** The Patcher as a patch file holds it, and a patch file's boxes and wires added to it: boxes
    in the order they are shown, wires by the places of their boxes. */
namespace PatchSnapshot
{
    /** The boxes' texts and the drawn wires. */
    PatchFile::Patch take (const Patcher& patcher);

    /** Makes the patch's ports and wires in the engine and gives each port its box, after those
        already there. Nothing changes when the engine refuses the patch (error tells why). */
    bool add (Patcher& patcher, const PatchFile::Patch& patch, juce::String& error);
}

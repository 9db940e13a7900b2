#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/patch/PatchFile.h"

#include <nlohmann/json.hpp>

/** The patch bay as its web clients see it: each box and wire as one JSON object, whole, with
    what the window's Patcher shows of it (its tag, its trouble in the Patcher's words), and the
    patch as the bay would save it. Owning thread only, like the engine it reads. */
namespace BayState
{
    using Json = nlohmann::json;

    /** The box or wire with this id, or null when there is none. */
    Json describe (const PatchBay& bay, PatchBay::Id id);
    Json describeListen (const PatchBay& bay, PatchBay::Id listen);
    Json describeSend (const PatchBay& bay, PatchBay::Id send);
    Json describeWire (const PatchBay& bay, PatchBay::Id wire);

    /** Every box and wire in the bay's order: {"listens":[...], "sends":[...], "wires":[...]}. */
    Json describeAll (const PatchBay& bay);

    /** The patch as a patch file holds it: boxes in the bay's order, each listen box's wires in
        wiring order, a replay box's file with its whole path. */
    PatchFile::Patch snapshot (const PatchBay& bay);
}

#pragma once

#include "GlobalData.h"
#include "network/OscDiscovery.h"

#include <memory>

// What the game keeps from start to quit: its discovery (OSCQuery and Zeroconf), empty when
// switched off.
class BlimmerData : public GlobalData
{
public:
    std::unique_ptr<OscDiscovery> discovery;
};

#pragma once

// What the window's patch bay engine holds, read the way the tests need it: listen ports by their
// place in the order they were added, which is the order of the Patcher's listen boxes.
#include "app/MainContentComponent.h"
#include "forwarding/PatchBay.h"

#include <cstdint>
#include <utility>
#include <vector>

inline int numListenPorts (MainContentComponent& content)
{
    return static_cast<int> (content.getPatchBay().getListenPortIds().size());
}

inline const PatchBay::ListenPort& listenPortAt (MainContentComponent& content, int index)
{
    auto& bay = content.getPatchBay();
    return *bay.getListenPort (bay.getListenPortIds().at (static_cast<size_t> (index)));
}

/** The destinations listen port index forwards to, as address and port, in wiring order. */
inline std::vector<std::pair<juce::String, std::uint16_t>> destinationsAt (MainContentComponent& content, int index)
{
    auto& bay = content.getPatchBay();
    std::vector<std::pair<juce::String, std::uint16_t>> destinations;
    for (const auto wire : listenPortAt (content, index).wires)
    {
        const auto& send = *bay.getSendPort (bay.getWire (wire)->send);
        destinations.emplace_back (send.address, send.port);
    }
    return destinations;
}

#pragma once

// What the window's patch bay engine holds, read the way the tests need it: listen ports by their
// place in the order they were added, which is the order of the Patcher's listen boxes; and where
// the Patcher puts its boxes and their jacks, for the tests and tools that point at them.
#include "FindChild.h"
#include "app/MainContentComponent.h"
#include "forwarding/PatchBay.h"
#include "patchbay/PatcherPanel.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace PatcherGeometry
{
    // Where wires meet the boxes, in box coordinates: the listen jack's centre on the box's right
    // edge and the send jack's centre on its left edge.
    constexpr juce::Point<int> listenJack { 128, 24 };
    constexpr juce::Point<int> sendJack { 12, 32 };

    /** Listen box index's top left in the Patcher. */
    constexpr juce::Point<int> listenBoxAt (int index) { return { 8, index * 64 + 8 }; }

    /** Send box index's top left in a Patcher patcherWidth wide, once it has been laid out. */
    constexpr juce::Point<int> sendBoxAt (int patcherWidth, int index) { return { patcherWidth - 156, index * 80 + 8 }; }
}

/** The window content's tabs, "Launcher" and "Patcher", or nullptr. */
inline juce::TabbedComponent* tabsOf (MainContentComponent& content)
{
    return findChild<juce::TabbedComponent> (content);
}

/** The "Patcher" tab's panel, its tab brought to the front; nullptr when the content has none. */
inline PatcherPanel* showPatcherPanel (MainContentComponent& content)
{
    auto* tabs = tabsOf (content);
    if (tabs == nullptr)
        return nullptr;
    tabs->setCurrentTabIndex (1);
    return dynamic_cast<PatcherPanel*> (tabs->getTabContentComponent (1));
}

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

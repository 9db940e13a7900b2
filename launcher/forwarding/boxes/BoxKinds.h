#pragma once

#include "forwarding/boxes/ListenSource.h"
#include "forwarding/boxes/SendBox.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/** A kind of send box: its name, and how one is made. */
struct SendBoxKind
{
    juce::String name;  // what the bay and its callers name the kind by: "udp", "tcp", ...
    std::function<std::unique_ptr<SendBox> (const SendBox::Settings&)> make;
};

/** A kind of listen box: its name, and how one is made, feeding the router with an input. */
struct ListenBoxKind
{
    juce::String name;
    std::function<std::unique_ptr<ListenSource> (Router&, Router::Input&)> make;
};

/** Every kind of box the patch bay can make: the built-in ones, registered from one table, and
    any a program adds through the same registration. Any thread; a kind, once registered, stays
    for as long as the program runs. */
namespace BoxKinds
{
    /** Adds a kind; false when one of that name is there already. */
    bool registerSendKind (SendBoxKind kind);
    /** The kind of that name, or null. */
    const SendBoxKind* findSendKind (const juce::String& name);

    bool registerListenKind (ListenBoxKind kind);
    const ListenBoxKind* findListenKind (const juce::String& name);

    /** The names of the built-in kinds of box: each listens and sends. */
    inline const juce::String udp { "udp" };
    inline const juce::String tcp { "tcp" };
}

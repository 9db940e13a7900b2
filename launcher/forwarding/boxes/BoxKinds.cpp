#include "forwarding/boxes/BoxKinds.h"

#include "forwarding/boxes/TcpClientBox.h"
#include "forwarding/boxes/TcpServerBox.h"
#include "forwarding/boxes/UdpListenBox.h"
#include "forwarding/boxes/UdpSendBox.h"

#include <deque>
#include <mutex>

namespace
{
    /** The built-in kinds of send box, one line each. */
    std::vector<SendBoxKind> builtInSendKinds()
    {
        return {
            { BoxKinds::udp, [] (const SendBox::Settings&) { return std::make_unique<UdpSendBox>(); } },
            { BoxKinds::tcp, [] (const SendBox::Settings& settings) { return std::make_unique<TcpClientBox> (settings.framing); } },
        };
    }

    /** The built-in kinds of listen box, one line each. */
    std::vector<ListenBoxKind> builtInListenKinds()
    {
        return {
            { BoxKinds::udp, [] (Router& router, Router::Input& input) { return std::make_unique<UdpListenBox> (router, input); } },
            { BoxKinds::tcp, [] (Router& router, Router::Input& input) { return std::make_unique<TcpServerBox> (router, input); } },
        };
    }

    template <typename Kind>
    const Kind* findKind (const std::deque<Kind>& kinds, const juce::String& name)
    {
        for (const auto& kind : kinds)
            if (kind.name == name)
                return &kind;
        return nullptr;
    }

    template <typename Kind>
    bool addKind (std::deque<Kind>& kinds, Kind&& kind)
    {
        if (kind.name.isEmpty() || kind.make == nullptr || findKind (kinds, kind.name) != nullptr)
            return false;
        kinds.push_back (std::move (kind));
        return true;
    }

    struct Registry
    {
        std::mutex lock;
        // Deques: what the finds returned stays where it is.
        std::deque<SendBoxKind> sendKinds;
        std::deque<ListenBoxKind> listenKinds;

        Registry()
        {
            for (auto& kind : builtInSendKinds())
                sendKinds.push_back (std::move (kind));
            for (auto& kind : builtInListenKinds())
                listenKinds.push_back (std::move (kind));
        }
    };

    Registry& registry()
    {
        static Registry kinds;
        return kinds;
    }
}

bool BoxKinds::registerSendKind (SendBoxKind kind)
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return addKind (kinds.sendKinds, std::move (kind));
}

const SendBoxKind* BoxKinds::findSendKind (const juce::String& name)
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return findKind (kinds.sendKinds, name);
}

bool BoxKinds::registerListenKind (ListenBoxKind kind)
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return addKind (kinds.listenKinds, std::move (kind));
}

const ListenBoxKind* BoxKinds::findListenKind (const juce::String& name)
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return findKind (kinds.listenKinds, name);
}

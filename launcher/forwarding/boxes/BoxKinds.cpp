#include "forwarding/boxes/BoxKinds.h"

#include "forwarding/boxes/TcpClientBox.h"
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

    struct Registry
    {
        std::mutex lock;
        std::deque<SendBoxKind> sendKinds;  // a deque: what findSendKind returned stays where it is

        Registry()
        {
            for (auto& kind : builtInSendKinds())
                sendKinds.push_back (std::move (kind));
        }

        const SendBoxKind* find (const juce::String& name)
        {
            for (const auto& kind : sendKinds)
                if (kind.name == name)
                    return &kind;
            return nullptr;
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
    if (kind.name.isEmpty() || kind.make == nullptr || kinds.find (kind.name) != nullptr)
        return false;
    kinds.sendKinds.push_back (std::move (kind));
    return true;
}

const SendBoxKind* BoxKinds::findSendKind (const juce::String& name)
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return kinds.find (name);
}

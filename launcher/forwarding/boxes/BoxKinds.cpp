/*
 * Holds the registry of box kinds and the readers and writers that carry each attribute between
 * patch file text and BoxFileSettings. An attribute's read checks the text and either stores it or
 * gives a reason; its write returns empty text for the default. The built-in tables join these
 * attributes with a factory and a Patcher part. The first call to a public function fills the
 * registry from those tables, so the built-in kinds come first and later ones are checked against
 * them. One lock guards both lists.
 */
#include "forwarding/boxes/BoxKinds.h"

#include "forwarding/boxes/TcpClientBox.h"
#include "forwarding/boxes/TcpServerBox.h"
#include "forwarding/boxes/UdpListenBox.h"
#include "forwarding/boxes/UdpSendBox.h"

#include <arpa/inet.h>
#include <deque>
#include <mutex>
#include <net/if.h>

namespace
{
    using Framing = OscStreamFraming::Framing;

    /** Whether text is an IPv4 address in 224.0.0.0/4 or an IPv6 address in ff00::/8. */
    bool isMulticastGroup (const juce::String& text)
    {
        in_addr v4 {};
        if (inet_pton (AF_INET, text.toRawUTF8(), &v4) == 1)
            return (ntohl (v4.s_addr) >> 28) == 0xe;
        // Reached when the text is no IPv4 address. Only literal addresses parse, so a host name
        // or empty text comes out false.
        in6_addr v6 {};
        return inet_pton (AF_INET6, text.toRawUTF8(), &v6) == 1 && v6.s6_addr[0] == 0xff;
    }

    /** An interface name as the system knows them ("lo", "eth0", "wlp2s0"): a short word without
        blanks or slashes. */
    BoxFileAttribute interfaceAttribute()
    {
        BoxFileAttribute attribute { "interface",
            [] (const juce::String& text, BoxFileSettings& settings, juce::String& reason)
            {
                // IF_NAMESIZE has room for the terminating null, so the name must be shorter than
                // it, counted in UTF-8 bytes and not characters. Whether such an interface exists
                // is not asked here.
                if (text.getNumBytesAsUTF8() >= IF_NAMESIZE || text.containsAnyOf (" \t\r\n/") || text == "." || text == "..")
                {
                    reason = "has interface=\"" + text + "\", which is not the name of a network interface.";
                    return false;
                }
                settings.interfaceName = text;
                return true;
            },
            [] (const BoxFileSettings& settings) { return settings.interfaceName; } };
        // onlyMine stays empty for this attribute, so a box of any kind may carry an interface.
        attribute.emptyIsNone = true;
        return attribute;
    }

    BoxFileAttribute groupAttribute()
    {
        BoxFileAttribute attribute { "group",
            [] (const juce::String& text, BoxFileSettings& settings, juce::String& reason)
            {
                if (! isMulticastGroup (text))
                {
                    reason = "has group=\"" + text
                           + "\", which is not a multicast group (224.0.0.0 to 239.255.255.255, or an IPv6 address in ff00::/8).";
                    return false;
                }
                settings.group = text;
                return true;
            },
            [] (const BoxFileSettings& settings) { return settings.group; },
            "joins a multicast group, which only a UDP box can." };
        // isMulticastGroup turns down empty text, so group="" is acceptable only because it counts
        // as no attribute.
        attribute.emptyIsNone = true;
        return attribute;
    }

    BoxFileAttribute ttlAttribute()
    {
        return { "ttl",
            [] (const juce::String& text, BoxFileSettings& settings, juce::String& reason)
            {
                // The digit test rules out signs and blanks but lets empty text through, hence the
                // first test. Three characters at most keep getIntValue from overflowing. "300"
                // passes all but the last test; "007" is read as 7 and written back as "7".
                if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 3 || text.getIntValue() > 255)
                {
                    reason = "has ttl=\"" + text + "\", which is not a TTL (a whole number from 0 to 255).";
                    return false;
                }
                settings.ttl = text.getIntValue();
                return true;
            },
            [] (const BoxFileSettings& settings)
            { return settings.ttl == BoxFileSettings::defaultTtl ? juce::String() : juce::String (settings.ttl); } };
    }

    BoxFileAttribute framingAttribute()
    {
        return { "framing",
            [] (const juce::String& text, BoxFileSettings& settings, juce::String& reason)
            {
                // Case is ignored on reading but not kept: "SLIP" is written back as "slip", and
                // "size", being the default, is not written at all.
                if (text.equalsIgnoreCase ("size"))
                    settings.framing = Framing::sizePrefixed;
                else if (text.equalsIgnoreCase ("slip"))
                    settings.framing = Framing::slip;
                else
                {
                    reason = "has framing=\"" + text + "\", which is neither \"size\" nor \"slip\".";
                    return false;
                }
                return true;
            },
            [] (const BoxFileSettings& settings) { return settings.framing == Framing::slip ? juce::String ("slip") : juce::String(); },
            // Framing a UDP box is a mistake worth telling: its datagrams would never be framed.
            "has a framing, which only a TCP box (transport=\"tcp\") has." };
    }

    /** A TCP send box's "Send current state on connect": "1", or nothing at all. */
    BoxFileAttribute stateOnConnectAttribute()
    {
        return { "sendStateOnConnect",
            [] (const juce::String& text, BoxFileSettings& settings, juce::String& reason)
            {
                if (text != "1" && text != "0")
                {
                    reason = "has sendStateOnConnect=\"" + text + "\", which is neither \"1\" nor \"0\".";
                    return false;
                }
                // An explicit "0" is accepted but equals the default, so it disappears when the
                // settings are written.
                settings.sendStateOnConnect = text == "1";
                return true;
            },
            [] (const BoxFileSettings& settings) { return settings.sendStateOnConnect ? juce::String ("1") : juce::String(); },
            "sends the current state on connect, which only a TCP send box (transport=\"tcp\") has." };
    }

    // The tag is passed in because send and listen boxes show different facts, while the menu
    // entry is the same for both.
    BoxPatcherPart udpPatcher (std::function<juce::String (const BoxTagFacts&)> tag)
    {
        return { std::move (tag), { { "UDP" } } };
    }

    BoxPatcherPart tcpPatcher()
    {
        // The escaped bytes are a middle dot in UTF-8, so CharPointer_UTF8 must decode them. One
        // kind has two menu entries, and the framing tells them apart.
        return { [] (const BoxTagFacts& facts)
                 { return facts.framing == Framing::slip ? juce::String (juce::CharPointer_UTF8 ("TCP\xc2\xb7SLIP")) : juce::String ("TCP"); },
                 { { "TCP (size prefix)", Framing::sizePrefixed }, { "TCP (SLIP)", Framing::slip } } };
    }

    // A group is shown as one word, not as its address; a send box's destination already comes as
    // the word to show.
    juce::String listenTag (const BoxTagFacts& facts) { return facts.group.isNotEmpty() ? "multicast" : ""; }
    juce::String sendTag (const BoxTagFacts& facts) { return facts.destination; }

    /** The built-in kinds of send box, one line each. */
    std::vector<SendBoxKind> builtInSendKinds()
    {
        // A TCP send box gets its framing when it is made. Attributes are listed in the order they
        // are written.
        return {
            { BoxKinds::udp, [] (const SendBox::Settings&) { return std::make_unique<UdpSendBox>(); },
              { "udp", { ttlAttribute(), interfaceAttribute() } }, udpPatcher (sendTag) },
            { BoxKinds::tcp, [] (const SendBox::Settings& settings) { return std::make_unique<TcpClientBox> (settings.framing); },
              { "tcp", { framingAttribute(), stateOnConnectAttribute() } }, tcpPatcher() },
        };
    }

    /** The built-in kinds of listen box, one line each. */
    std::vector<ListenBoxKind> builtInListenKinds()
    {
        // These factories take no framing: a listen box gets it later, in the settings passed to
        // bind().
        return {
            { BoxKinds::udp, [] (Router& router, Router::Input& input) { return std::make_unique<UdpListenBox> (router, input); },
              { "udp", { groupAttribute(), interfaceAttribute() } }, udpPatcher (listenTag) },
            { BoxKinds::tcp, [] (Router& router, Router::Input& input) { return std::make_unique<TcpServerBox> (router, input); },
              { "tcp", { framingAttribute() } }, tcpPatcher() },
        };
    }

    // Names match exactly, case included, unlike transport values.
    template <typename Kind>
    const Kind* findKind (const std::deque<Kind>& kinds, const juce::String& name)
    {
        for (const auto& kind : kinds)
            if (kind.name == name)
                return &kind;
        return nullptr;
    }

    template <typename Kind>
    std::vector<const Kind*> allKinds (const std::deque<Kind>& kinds)
    {
        std::vector<const Kind*> all;
        for (const auto& kind : kinds)
            all.push_back (&kind);
        return all;
    }

    // Both parameters deduce Kind, so only an rvalue compiles here. The kind is moved from only
    // once every test has passed.
    template <typename Kind>
    bool addKind (std::deque<Kind>& kinds, Kind&& kind)
    {
        // A name differing only in case passes here: "Udp" with transport "UDP" is refused by the
        // loop below instead. Kinds with an empty transport never clash there.
        if (kind.name.isEmpty() || kind.make == nullptr || findKind (kinds, kind.name) != nullptr)
            return false;
        // A kind the patch file names by a transport= value another kind has could not be read back.
        for (const auto& other : kinds)
            if (kind.file.transport.isNotEmpty() && other.file.transport.equalsIgnoreCase (kind.file.transport))
                return false;
        kinds.push_back (std::move (kind));
        return true;
    }

    struct Registry
    {
        // Taken by the public functions, not by the helpers above, which expect it to be held.
        std::mutex lock;
        // Deques: what the finds returned stays where it is.
        std::deque<SendBoxKind> sendKinds;
        std::deque<ListenBoxKind> listenKinds;

        Registry()
        {
            // These go in without addKind's tests, so the entries of each table must have distinct
            // names and transports.
            for (auto& kind : builtInSendKinds())
                sendKinds.push_back (std::move (kind));
            for (auto& kind : builtInListenKinds())
                listenKinds.push_back (std::move (kind));
        }
    };

    Registry& registry()
    {
        // Built on the first call, and only once even when several threads make it together.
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

// The pointer is used after the lock is released, which holds because kinds are neither changed
// nor removed once added.
const SendBoxKind* BoxKinds::findSendKind (const juce::String& name)
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return findKind (kinds.sendKinds, name);
}

// Checked against listen kinds alone, so one name can serve a send kind and a listen kind, as
// "udp" does.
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

// The list is a snapshot: a kind registered afterwards is not in it.
std::vector<const SendBoxKind*> BoxKinds::sendKinds()
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return allKinds (kinds.sendKinds);
}

std::vector<const ListenBoxKind*> BoxKinds::listenKinds()
{
    auto& kinds = registry();
    const std::lock_guard<std::mutex> guard (kinds.lock);
    return allKinds (kinds.listenKinds);
}

#pragma once

#include "forwarding/boxes/ListenSource.h"
#include "forwarding/boxes/SendBox.h"
#include "forwarding/boxes/Transport.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The kind of a box as a patch file and the Patcher hold it: the kind's name ("udp", "tcp", or
    one a program registered), seen as a transport where that is all a caller asks (any kind
    that is not TCP reads as UDP). */
class BoxKindName
{
public:
    BoxKindName (BoxTransport transport = BoxTransport::udp) { *this = transport; }
    explicit BoxKindName (const juce::String& kind) : name (kind) {}

    BoxKindName& operator= (BoxTransport transport)
    {
        name = transport == BoxTransport::tcp ? "tcp" : "udp";
        return *this;
    }
    operator BoxTransport() const { return name == "tcp" ? BoxTransport::tcp : BoxTransport::udp; }
    const juce::String& getName() const { return name; }

    friend bool operator== (const BoxKindName& a, const BoxKindName& b) { return a.name == b.name; }
    friend bool operator!= (const BoxKindName& a, const BoxKindName& b) { return ! (a == b); }
    friend bool operator== (const BoxKindName& a, BoxTransport b) { return a.name == BoxKindName (b).name; }
    friend bool operator== (BoxTransport a, const BoxKindName& b) { return b == a; }
    friend bool operator!= (const BoxKindName& a, BoxTransport b) { return ! (a == b); }
    friend bool operator!= (BoxTransport a, const BoxKindName& b) { return ! (b == a); }

private:
    juce::String name;
};

/** What a patch file holds of a box beyond its name, port and address: its kind and the
    attributes of the kinds. */
struct BoxFileSettings
{
    using Framing = OscStreamFraming::Framing;
    static constexpr Framing defaultFraming = Framing::sizePrefixed;
    static constexpr int defaultTtl = 1;

    BoxKindName transport;              // the kind; "udp" unless the file says otherwise
    Framing framing = defaultFraming;   // for a kind that reads or sends a stream
    juce::String group;                 // a multicast group a listen box joins, or empty
    juce::String interfaceName;         // the interface for multicast; empty: the system's choice
    int ttl = defaultTtl;               // hops a multicast datagram may make, 0 to 255
    bool sendStateOnConnect = false;    // a TCP send box sends the current state on each new connection
    std::map<juce::String, juce::String> other;  // the attributes of kinds a program registered, by name

    const juce::String& kind() const { return transport.getName(); }
};

/** One attribute a kind of box has in a patch file, and how it is read, checked and written. */
struct BoxFileAttribute
{
    juce::String name;  // "group", "ttl", ...
    /** Reads the attribute's text into settings; false with the reason for the user, which
        follows the box's description ("has ttl=\"300\", which is ..."). */
    std::function<bool (const juce::String& text, BoxFileSettings& settings, juce::String& reason)> read;
    /** The text to write, or empty for the default, which is never written. */
    std::function<juce::String (const BoxFileSettings& settings)> write;
    /** What a box of another kind is told when it has the attribute, or empty when a box of any
        kind may carry it (it is then kept as it was read). */
    juce::String onlyMine = {};
    /** Whether an empty value counts as no attribute at all. */
    bool emptyIsNone = false;
};

/** How a kind of box is held in a patch file: its transport= value (the default, "udp", never
    written) and its own attributes, written in this order after transport=. */
struct BoxFilePart
{
    juce::String transport;
    std::vector<BoxFileAttribute> attributes;
};

/** What the Patcher shows of a box, for the kind's tag. */
struct BoxTagFacts
{
    OscStreamFraming::Framing framing = OscStreamFraming::Framing::sizePrefixed;
    juce::String group;        // the listen box's multicast group, or empty
    juce::String destination;  // a send box's: "multicast", "broadcast", or empty for unicast
};

/** How the Patcher shows a kind of box: the tag in its corner, and its entries in a box's
    transport menu, each choosing the kind with a framing. */
struct BoxPatcherPart
{
    struct MenuEntry
    {
        juce::String text;
        OscStreamFraming::Framing framing = OscStreamFraming::Framing::sizePrefixed;
    };
    std::function<juce::String (const BoxTagFacts&)> tag;
    std::vector<MenuEntry> menuEntries;
};

/** A kind of send box: its name, how one is made, and how the patch file and Patcher hold it. */
struct SendBoxKind
{
    using Make = std::function<std::unique_ptr<SendBox> (const SendBox::Settings&)>;
    SendBoxKind (juce::String name_, Make make_, BoxFilePart file_ = {}, BoxPatcherPart patcher_ = {})
        : name (std::move (name_)), make (std::move (make_)), file (std::move (file_)), patcher (std::move (patcher_)) {}

    juce::String name;  // what the bay and its callers name the kind by: "udp", "tcp", ...
    Make make;
    BoxFilePart file;
    BoxPatcherPart patcher;
};

/** A kind of listen box: its name, how one is made, feeding the router with an input, and how
    the patch file and Patcher hold it. */
struct ListenBoxKind
{
    using Make = std::function<std::unique_ptr<ListenSource> (Router&, Router::Input&)>;
    ListenBoxKind (juce::String name_, Make make_, BoxFilePart file_ = {}, BoxPatcherPart patcher_ = {})
        : name (std::move (name_)), make (std::move (make_)), file (std::move (file_)), patcher (std::move (patcher_)) {}

    juce::String name;
    Make make;
    BoxFilePart file;
    BoxPatcherPart patcher;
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

    /** Every kind registered now, in the order they were; what they point to stays. */
    std::vector<const SendBoxKind*> sendKinds();
    std::vector<const ListenBoxKind*> listenKinds();

    /** The names of the built-in kinds of box: each listens and sends. */
    inline const juce::String udp { "udp" };
    inline const juce::String tcp { "tcp" };
}

#include "forwarding/patch/PatchFile.h"

#include "forwarding/WireMapsXml.h"
#include "forwarding/XmlGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const char* const rootTag = "VARDENPatch";
    const char* const listenTag = "ListenPort";
    const char* const sendTag = "SendPort";
    const char* const wireTag = "Wire";
    const char* const passTag = "Pass";
    const char* const rewriteTag = "Rewrite";
    const char* const replayTag = "Replay";

    /** Every element a patch may hold, where it may be, and the attributes each may have. A
        new element or attribute is added here as well as to its reader, or files that hold it are
        said to hold something this version ignores; a kind of box's own attributes come from its
        kind (BoxKinds). */
    struct KnownElement
    {
        const char* tag;
        const char* parent;  // the tag of the element it is a child of
        juce::StringArray attributes;
    };

    /** The attributes of every kind of box, each once, in the order the kinds were registered. */
    template <typename Kind>
    void addKindAttributes (juce::StringArray& attributes, const std::vector<const Kind*>& kinds)
    {
        for (const auto* kind : kinds)
            for (const auto& attribute : kind->file.attributes)
                attributes.addIfNotAlreadyThere (attribute.name);
    }

    std::vector<KnownElement> knownElements()
    {
        std::vector<KnownElement> known {
            { rootTag, nullptr, { "version" } },
            { listenTag, rootTag, { "name", "port", "transport" } },
            { sendTag, rootTag, { "name", "address", "port", "service", "transport" } },
            { replayTag, rootTag, { "name", "file", "port", "speed", "loop" } },
            { wireTag, rootTag, { "listen", "send", "replay", "muted" } },
            { passTag, wireTag, { "pattern" } },
            { rewriteTag, wireTag, { "from", "to" } },
            { "Map", wireTag, { "pattern", "from", "to", "clip", "type", "arg" } },
            { "Thin", wireTag, { "pattern", "rate" } },
            { "OnChange", wireTag, { "pattern" } },
        };
        addKindAttributes (known[1].attributes, BoxKinds::listenKinds());
        addKindAttributes (known[2].attributes, BoxKinds::sendKinds());
        return known;
    }

    const KnownElement* findKnown (const std::vector<KnownElement>& knownElements, const juce::XmlElement& element,
                                   const char* parent)
    {
        for (const auto& known : knownElements)
            if (element.hasTagName (known.tag) && ((parent == nullptr) == (known.parent == nullptr))
                && (parent == nullptr || juce::String (parent) == known.parent))
                return &known;
        return nullptr;
    }

    /** Where an element of the file is, for the user: "listen port 2", "wire 3", "the patch". */
    class Places
    {
    public:
        juce::String next (const juce::XmlElement& element)
        {
            const struct { const char* tag; const char* what; int& count; } kinds[] = {
                { listenTag, "listen port", listens }, { sendTag, "send port", sends },
                { replayTag, "replay box", replays }, { wireTag, "wire", wires } };
            for (const auto& kind : kinds)
                if (element.hasTagName (kind.tag))
                    return juce::String (kind.what) + " " + juce::String (++kind.count);
            return "the patch";
        }

    private:
        int listens = 0, sends = 0, replays = 0, wires = 0;
    };

    void findUnknownAttributes (const juce::XmlElement& element, const KnownElement& known, const juce::String& place,
                                juce::StringArray& ignored)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            const auto name = element.getAttributeName (i);
            if (! known.attributes.contains (name))
                ignored.add (name + "= on " + place);
        }
    }

    /** What the file holds that this version does not read, in the order of the file. */
    juce::StringArray findUnknown (const juce::XmlElement& root)
    {
        const auto table = knownElements();
        const auto findKnown = [&table] (const juce::XmlElement& element, const char* parent)
        { return ::findKnown (table, element, parent); };
        juce::StringArray ignored;
        findUnknownAttributes (root, *findKnown (root, nullptr), "the patch", ignored);
        Places places;
        for (const auto* element : root.getChildIterator())
        {
            const auto* known = findKnown (*element, rootTag);
            if (known == nullptr)
            {
                ignored.add ("<" + element->getTagName() + ">");
                continue;
            }
            const auto place = places.next (*element);
            findUnknownAttributes (*element, *known, place, ignored);
            for (const auto* child : element->getChildIterator())
            {
                const auto* knownChild = findKnown (*child, known->tag);
                if (knownChild == nullptr)
                {
                    ignored.add ("<" + child->getTagName() + "> in " + place);
                    continue;
                }
                const auto childPlace = "<" + child->getTagName() + "> in " + place;
                findUnknownAttributes (*child, *knownChild, childPlace, ignored);
                for (const auto* grandchild : child->getChildIterator())
                    ignored.add ("<" + grandchild->getTagName() + "> in " + childPlace);
            }
        }
        return ignored;
    }

    // A patch of a thousand boxes is some hundred kilobytes, two levels deep. Anything far
    // beyond that is refused before the parser, which nests by recursion, sees it.
    constexpr juce::int64 maxPatchBytes = 4 << 20;
    constexpr int maxPatchDepth = 8;

    juce::String systemError (int error)
    {
        return juce::String (std::strerror (error));
    }

    bool writeAll (int handle, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (handle, data, size);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += written;
            size -= static_cast<size_t> (written);
        }
        return true;
    }

    /** What a patch holds beyond what a patch may have ("1025 send ports, more than the 1024 a
        patch may have"), or nothing. Every box becomes a socket or a window component, and
        thousands held the window for seconds. */
    juce::String describeExcess (const PatchFile::Patch& patch)
    {
        const struct
        {
            size_t count;
            int most;
            const char* what;
        } limits[] = { { patch.listenPorts.size(), PatchFile::maxPorts, "listen ports" },
                       { patch.sendPorts.size(), PatchFile::maxPorts, "send ports" },
                       { patch.replays.size(), PatchFile::maxPorts, "replay boxes" },
                       { patch.wires.size(), PatchFile::maxWires, "wires" } };
        for (const auto& limit : limits)
            if (limit.count > static_cast<size_t> (limit.most))
                return juce::String (static_cast<juce::int64> (limit.count)) + " " + limit.what + ", more than the "
                     + juce::String (limit.most) + " a patch may have";
        return {};
    }

    /** A whole number written in decimal, as a wire's box index must be. */
    bool readIndex (const juce::XmlElement& element, const char* name, int& index)
    {
        const auto text = element.getStringAttribute (name);
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
            return false;
        index = text.getIntValue();
        return true;
    }

    /** Refuses, before the parser sees it, text that is empty or could only be a trap for it. */
    bool looksLikeAPatch (const juce::String& text, juce::String& error)
    {
        if (text.trim().isEmpty())
        {
            error = "The file is empty.";
            return false;
        }
        const auto scan = XmlGuard::scan (text);
        if (scan.documentType)
        {
            error = "The file is not a patch: it holds a document type declaration, which a patch never has.";
            return false;
        }
        if (scan.damage.isNotEmpty())
        {
            error = "The file is damaged: it holds " + scan.damage + ".";
            return false;
        }
        if (scan.depth > maxPatchDepth)
        {
            error = "The file is not a patch: it is nested far too deeply.";
            return false;
        }
        return true;
    }

    /** The document's patch element, or null with the reason. */
    std::unique_ptr<juce::XmlElement> parseRoot (const juce::String& text, juce::String& error)
    {
        juce::XmlDocument document (text);
        auto root = document.getDocumentElement();
        if (root == nullptr)
        {
            const auto reason = document.getLastParseError();
            error = reason.isNotEmpty() ? "The file is damaged: " + reason : juce::String ("The file is damaged: it is not XML.");
            return nullptr;
        }
        if (! root->hasTagName (rootTag))
        {
            error = "The file is not a patch (its root element is <" + root->getTagName() + ">).";
            return nullptr;
        }
        return root;
    }

    /** How a refusal names a box: its kind, its place among its kind, and its name. */
    juce::String describeBox (const char* kind, size_t index, const juce::String& name)
    {
        return juce::String ("The file is damaged: ") + kind + " " + juce::String (static_cast<juce::int64> (index + 1))
             + " (\"" + name + "\") ";
    }

    /** Whether the element has the attribute, as the attribute counts it. */
    bool holds (const juce::XmlElement& element, const BoxFileAttribute& attribute)
    {
        return element.hasAttribute (attribute.name)
            && ! (attribute.emptyIsNone && element.getStringAttribute (attribute.name).isEmpty());
    }

    /** A box's kind, by its transport= value ("udp" when there is none), and the attributes of the
        kinds: its own kind's, and those any kind's box may carry, which are kept; one that only
        another kind has is refused. */
    template <typename Kind>
    bool readKind (const juce::XmlElement& element, const juce::String& box, const std::vector<const Kind*>& kinds,
                   BoxFileSettings& settings, juce::String& error)
    {
        const auto transportText = element.getStringAttribute ("transport", "udp");
        const auto mine = std::find_if (kinds.begin(), kinds.end(), [&] (const Kind* kind)
                                        { return kind->file.transport.equalsIgnoreCase (transportText); });
        if (mine == kinds.end())
        {
            juce::StringArray known;
            for (const auto* kind : kinds)
                if (kind->file.transport.isNotEmpty())
                    known.add ("\"" + kind->file.transport + "\"");
            error = box + "has transport=\"" + transportText + "\", which is "
                  + (known.size() == 2 ? "neither " + known[0] + " nor " + known[1] : "none of " + known.joinIntoString (", "))
                  + ".";
            return false;
        }
        settings.transport = BoxKindName ((*mine)->name);
        const auto readAttribute = [&] (const BoxFileAttribute& attribute)
        {
            juce::String reason;
            if (attribute.read (element.getStringAttribute (attribute.name), settings, reason))
                return true;
            error = box + reason;
            return false;
        };
        for (const auto& attribute : (*mine)->file.attributes)
            if (holds (element, attribute) && ! readAttribute (attribute))
                return false;
        for (const auto* kind : kinds)
            for (const auto& attribute : kind->file.attributes)
            {
                if (kind == *mine || ! holds (element, attribute))
                    continue;
                if (attribute.onlyMine.isNotEmpty())
                {
                    error = box + attribute.onlyMine;
                    return false;
                }
                if (! readAttribute (attribute))
                    return false;
            }
        return true;
    }

    /** A box's transport= value unless it is the default, its kind's attributes, then those of
        other kinds it carries. */
    template <typename Kind>
    void writeKind (juce::XmlElement& element, const std::vector<const Kind*>& kinds, const BoxFileSettings& settings)
    {
        const auto mine = std::find_if (kinds.begin(), kinds.end(), [&] (const Kind* kind) { return kind->name == settings.kind(); });
        if (mine != kinds.end() && ! (*mine)->file.transport.equalsIgnoreCase ("udp"))
            element.setAttribute ("transport", (*mine)->file.transport);
        const auto writeAttribute = [&] (const BoxFileAttribute& attribute)
        {
            const auto text = attribute.write (settings);
            if (text.isNotEmpty())
                element.setAttribute (attribute.name, text);
        };
        if (mine != kinds.end())
            for (const auto& attribute : (*mine)->file.attributes)
                writeAttribute (attribute);
        for (const auto* kind : kinds)
            if (mine == kinds.end() || kind != *mine)
                for (const auto& attribute : kind->file.attributes)
                    if (attribute.onlyMine.isEmpty() && ! element.hasAttribute (attribute.name))
                        writeAttribute (attribute);
    }

    bool readListenPort (const juce::XmlElement& element, PatchFile::Patch& read, juce::String& error)
    {
        if (! element.hasAttribute ("port"))
        {
            error = "The file is damaged: listen port " + juce::String (read.listenPorts.size() + 1) + " has no port.";
            return false;
        }
        PatchFile::ListenBox listen (element.getStringAttribute ("name"), element.getStringAttribute ("port"));
        const auto box = describeBox ("listen port", read.listenPorts.size(), listen.name);
        if (! readKind (element, box, BoxKinds::listenKinds(), listen, error))
            return false;
        read.listenPorts.push_back (std::move (listen));
        return true;
    }

    bool readSendPort (const juce::XmlElement& element, PatchFile::Patch& read, juce::String& error)
    {
        // A box bound to a service found on the network is found by its name, in place of an
        // address and a port.
        const auto service = element.getStringAttribute ("service").trim();
        if (element.hasAttribute ("service") && service.isEmpty())
        {
            error = "The file is damaged: send port " + juce::String (read.sendPorts.size() + 1)
                  + " names no service.";
            return false;
        }
        if (service.isEmpty() && (! element.hasAttribute ("port") || ! element.hasAttribute ("address")))
        {
            error = "The file is damaged: send port " + juce::String (read.sendPorts.size() + 1)
                  + " has no address or no port.";
            return false;
        }
        PatchFile::SendBox send (element.getStringAttribute ("name"), element.getStringAttribute ("address"),
                                 element.getStringAttribute ("port"));
        send.service = service;
        const auto box = describeBox ("send port", read.sendPorts.size(), send.name);
        if (! readKind (element, box, BoxKinds::sendKinds(), send, error))
            return false;
        read.sendPorts.push_back (std::move (send));
        return true;
    }

    /** A wire's patterns and rewrite, checked as the patch bay would check them. */
    bool readRoute (const juce::XmlElement& element, int number, WireFilter::Route& route, juce::String& error)
    {
        const auto damaged = "The file is damaged: wire " + juce::String (number) + " ";
        bool rewriteSeen = false;
        for (const auto* child : element.getChildIterator())
        {
            if (child->hasTagName (passTag))
            {
                if (! child->hasAttribute ("pattern"))
                {
                    error = damaged + "has a <" + passTag + "> without a pattern.";
                    return false;
                }
                WireMapsXml::addPatterns (child->getStringAttribute ("pattern"), route);
            }
            else if (child->hasTagName (rewriteTag))
            {
                if (rewriteSeen || ! child->hasAttribute ("from") || ! child->hasAttribute ("to"))
                {
                    error = damaged + "has more than one <" + rewriteTag + ">, or one without from or to.";
                    return false;
                }
                rewriteSeen = true;
                route.rewriteFrom = child->getStringAttribute ("from");
                route.rewriteTo = child->getStringAttribute ("to");
            }
            else if (WireMapsXml::isMap (*child) && ! WireMapsXml::read (*child, damaged, route, error))
                return false;
        }
        juce::String refusal;
        WireFilter::compile (route, refusal);
        if (refusal.isNotEmpty())
        {
            error = damaged + "cannot be routed: " + refusal;
            return false;
        }
        return true;
    }

    bool readReplay (const juce::XmlElement& element, PatchFile::Patch& read, juce::String& error)
    {
        if (! element.hasAttribute ("file"))
        {
            error = "The file is damaged: replay box " + juce::String (read.replays.size() + 1) + " has no file.";
            return false;
        }
        read.replays.push_back ({ element.getStringAttribute ("name"), element.getStringAttribute ("file"),
                                  element.getStringAttribute ("port"), element.getStringAttribute ("speed"),
                                  element.getBoolAttribute ("loop") });
        return true;
    }

    bool readWire (const juce::XmlElement& element, PatchFile::Patch& read, juce::String& error)
    {
        PatchFile::Wire wire;
        wire.fromReplay = element.hasAttribute ("replay");
        if (! readIndex (element, wire.fromReplay ? "replay" : "listen", wire.listen) || ! readIndex (element, "send", wire.send))
        {
            error = "The file is damaged: a wire does not say which boxes it joins.";
            return false;
        }
        wire.muted = element.getBoolAttribute ("muted");
        if (! readRoute (element, static_cast<int> (read.wires.size()) + 1, wire.route, error))
            return false;
        read.wires.push_back (std::move (wire));
        return true;
    }

    bool readElements (const juce::XmlElement& root, PatchFile::Patch& read, juce::String& error)
    {
        for (const auto* element : root.getChildIterator())
        {
            const bool fine = element->hasTagName (listenTag) ? readListenPort (*element, read, error)
                            : element->hasTagName (sendTag)   ? readSendPort (*element, read, error)
                            : element->hasTagName (replayTag) ? readReplay (*element, read, error)
                            : element->hasTagName (wireTag)   ? readWire (*element, read, error)
                                                              : true;  // left for later versions of the file
            if (! fine)
                return false;
        }
        return true;
    }

    bool checkLimits (const PatchFile::Patch& read, juce::String& error)
    {
        if (const auto excess = describeExcess (read); excess.isNotEmpty())
        {
            error = "The file is not a patch: it has " + excess + ".";
            return false;
        }
        return true;
    }

    bool checkWireEnds (const PatchFile::Patch& read, juce::String& error)
    {
        for (const auto& wire : read.wires)
        {
            const auto sources = wire.fromReplay ? read.replays.size() : read.listenPorts.size();
            if (wire.listen >= static_cast<int> (sources) || wire.send >= static_cast<int> (read.sendPorts.size()))
            {
                error = "The file is damaged: a wire joins a box the patch does not have.";
                return false;
            }
        }
        return true;
    }

    /** The threads take destinations in wiring order per listen port (or replay box), so each
        source's wires are kept together, in the order the file gives them. */
    void groupWiresByListenPort (PatchFile::Patch& read)
    {
        std::stable_sort (read.wires.begin(), read.wires.end(),
                          [] (const PatchFile::Wire& a, const PatchFile::Wire& b)
                          { return std::make_pair (a.fromReplay, a.listen) < std::make_pair (b.fromReplay, b.listen); });
    }
}

juce::String PatchFile::toXml (const Patch& patch)
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("version", 1);
    // Only what differs from the default is written, so a plain UDP patch reads as it always did.
    const auto listenKinds = BoxKinds::listenKinds();
    const auto sendKinds = BoxKinds::sendKinds();
    for (const auto& box : patch.listenPorts)
    {
        auto* element = root.createNewChildElement (listenTag);
        element->setAttribute ("name", box.name);
        element->setAttribute ("port", box.port);
        writeKind (*element, listenKinds, box);
    }
    for (const auto& box : patch.sendPorts)
    {
        auto* element = root.createNewChildElement (sendTag);
        element->setAttribute ("name", box.name);
        // Where the service is and how it takes OSC are the service's to say, each time.
        if (box.service.isNotEmpty())
        {
            element->setAttribute ("service", box.service);
            continue;
        }
        element->setAttribute ("address", box.address);
        element->setAttribute ("port", box.port);
        writeKind (*element, sendKinds, box);
    }
    for (const auto& box : patch.replays)
    {
        auto* element = root.createNewChildElement (replayTag);
        element->setAttribute ("name", box.name);
        element->setAttribute ("file", box.file);
        element->setAttribute ("port", box.port);
        element->setAttribute ("speed", box.speed);
        element->setAttribute ("loop", box.loop ? 1 : 0);
    }
    for (const auto& wire : patch.wires)
    {
        auto* element = root.createNewChildElement (wireTag);
        element->setAttribute (wire.fromReplay ? "replay" : "listen", wire.listen);
        element->setAttribute ("send", wire.send);
        if (wire.muted)
            element->setAttribute ("muted", 1);
        for (const auto& pattern : wire.route.patterns)
            element->createNewChildElement (passTag)->setAttribute ("pattern", pattern);
        if (wire.route.rewrites())
        {
            auto* rewrite = element->createNewChildElement (rewriteTag);
            rewrite->setAttribute ("from", wire.route.rewriteFrom);
            rewrite->setAttribute ("to", wire.route.rewriteTo);
        }
        WireMapsXml::write (wire.route, *element);
    }
    return root.toString();
}

bool PatchFile::fromXml (const juce::String& text, Patch& patch, juce::String& error)
{
    if (! looksLikeAPatch (text, error))
        return false;
    const auto root = parseRoot (text, error);
    if (root == nullptr)
        return false;
    Patch read;
    if (! readElements (*root, read, error) || ! checkLimits (read, error) || ! checkWireEnds (read, error))
        return false;
    groupWiresByListenPort (read);
    read.ignored = findUnknown (*root);
    patch = std::move (read);
    return true;
}

juce::String PatchFile::Patch::describeIgnored() const
{
    if (ignored.isEmpty())
        return {};
    // Named in full up to a few; a file of thousands of them says how many more.
    constexpr int named = 8;
    juce::StringArray shown;
    for (int i = 0; i < std::min (named, ignored.size()); ++i)
        shown.add (ignored[i]);
    auto text = "ignored: " + shown.joinIntoString (", ");
    if (ignored.size() > named)
        text << " and " << (ignored.size() - named) << " more";
    return text + " (not known to this version, so the patch runs without them)";
}

bool PatchFile::read (const juce::File& file, Patch& patch, juce::String& error)
{
    if (file.isDirectory())
    {
        error = file.getFullPathName() + " is a folder, not a patch file.";
        return false;
    }
    if (! file.existsAsFile())
    {
        error = "There is no file " + file.getFullPathName() + ".";
        return false;
    }
    // Reading a named pipe waits for a writer that may never come, and a device such as
    // /dev/zero never ends: only a regular file is read.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = "The file is not a patch: it is a pipe or a device, not a file.";
        return false;
    }
    if (file.getSize() > maxPatchBytes)
    {
        error = "The file is not a patch: it is far too large.";
        return false;
    }
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = "The file cannot be read.";
        return false;
    }
    // A program or an image holds zero bytes, which end a string before a check of its text.
    // (An empty file loads as no data at all, which memchr may not be given.)
    if ((bytes.getSize() > 0 && std::memchr (bytes.getData(), 0, bytes.getSize()) != nullptr)
        || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize())))
    {
        error = "The file is not a patch: it is not text.";
        return false;
    }
    if (! fromXml (bytes.toString(), patch, error))
        return false;
    patch.folder = file.getParentDirectory();
    return true;
}

juce::File PatchFile::writeTemporary (const juce::File& target, const Patch& patch, juce::String& error)
{
    // Such a file would be refused when opened again.
    if (const auto excess = describeExcess (patch); excess.isNotEmpty())
    {
        error = "The patch cannot be saved: it has " + excess + ".";
        return {};
    }
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        error = "The folder " + folder.getFullPathName() + " cannot be made.";
        return {};
    }

    // Beside the target, so the rename stays within one file system and is atomic.
    auto pattern = (target.getFullPathName() + ".XXXXXX").toStdString();
    const int handle = mkstemp (pattern.data());
    if (handle < 0)
    {
        error = "The file cannot be written: " + systemError (errno) + ".";
        return {};
    }
    const juce::File temporary { juce::String (pattern) };
    const auto text = toXml (patch).toStdString();
    const bool written = fchmod (handle, 0644) == 0 && writeAll (handle, text.data(), text.size())
                      && fsync (handle) == 0;
    const int writeError = errno;
    if (::close (handle) != 0 || ! written)
    {
        error = "The file cannot be written: " + systemError (written ? errno : writeError) + ".";
        temporary.deleteFile();
        return {};
    }
    return temporary;
}

bool PatchFile::replace (const juce::File& temporary, const juce::File& target, juce::String& error)
{
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = "The file cannot be written: " + systemError (errno) + ".";
        temporary.deleteFile();
        return false;
    }
    // The rename itself is on disk only once the folder is.
    const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        fsync (folder);
        ::close (folder);
    }
    return true;
}

bool PatchFile::write (const juce::File& file, const Patch& patch, juce::String& error)
{
    const auto temporary = writeTemporary (file, patch, error);
    return temporary.existsAsFile() && replace (temporary, file, error);
}

#pragma once

#include "network/OscArena.h"
#include "network/OscBase.h"
#include "network/OscMessage.h"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace OSC
{

// An OSC bundle: a time tag and elements, each a message or a nested bundle. Messages and nested
// bundles are kept apart; when encoded, all messages come first, then all nested bundles.
class Bundle : public OscBase
{
public:
    // Nested bundles deeper than this below the outermost one are skipped when decoding, so a
    // datagram of nested bundles cannot exhaust the stack.
    static constexpr int maxNestingDepth = 8;

    // Time tag (0, 1): immediate delivery.
    Bundle();

    // Decodes received bytes (which isBundle accepted), nested bundles included. Never reads
    // outside them: an element whose size runs past the end (or is negative) ends the decoding,
    // and an element that is neither a message nor a bundle is skipped.
    Bundle(const char* bytes, int length);

    ~Bundle() override;

    // Appends element to the messages without looking at it; owned elements are deleted with
    // the bundle.
    void addMessage(OscBase* element, bool owned);

    // Encodes element to see what it is, and appends it to the nested bundles or the messages.
    // Returns false when it is neither; an owned element that is not added is deleted then.
    bool addElement(OscBase* element, bool owned);

    // The message at index, or null when there is none there (or the element is no Message).
    Message* getMessage(int index) const
    {
        return index >= 0 && index < getNumMessages() ? messages[static_cast<size_t>(index)]->asMessage() : nullptr;
    }
    int getNumMessages() const { return static_cast<int>(messages.size()); }

    // The nested bundle at index, or null.
    Bundle* getBundle(int index) const;
    int getNumBundles() const { return static_cast<int>(bundles.size()); }

    void setTimeTag(std::uint32_t seconds, std::uint32_t fraction);
    std::uint32_t getTimeTagSeconds() const { return timeTagSeconds; }
    std::uint32_t getTimeTagFraction() const { return timeTagFraction; }

    int getSize() override;
    const char* getData() override;

protected:
    int encodedSize() const override;
    char* encodeInto(char* out) const override;
    Bundle* asBundle() override { return this; }

private:
    Bundle(const char* bytes, int length, int depth);
    void decode(const char* bytes, int length, int depth);

    std::uint32_t timeTagSeconds = 0;
    std::uint32_t timeTagFraction = 1;

    // A received bundle of the game's size decodes entirely into this: its messages, their
    // addresses and arguments, and the element lists.
    alignas(std::max_align_t) std::byte inlineStore[3072];
    Arena arena{inlineStore, sizeof(inlineStore)};

    // Parentheses, not braces: a brace would make the vector<bool> a list holding "true".
    std::pmr::vector<OscBase*> messages = std::pmr::vector<OscBase*>(&arena);
    std::pmr::vector<bool> messageOwned = std::pmr::vector<bool>(&arena);
    std::pmr::vector<OscBase*> bundles = std::pmr::vector<OscBase*>(&arena);
    std::pmr::vector<bool> bundleOwned = std::pmr::vector<bool>(&arena);

    // The first decodedMessages entries of messages were decoded from bytes and made in the
    // arena; the destructor ends them in place.
    int decodedMessages = 0;
};

} // namespace OSC

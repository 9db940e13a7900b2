#pragma once

#include "network/OscArena.h"
#include "network/OscBase.h"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace OSC
{

// One OSC message: an address, a type-tag string and its arguments. Each argument type has its
// own list; the type tags alone record how they interleave. Only floats and ints can be added;
// strings and MIDI words arrive by decoding.
//
// The address, tags and lists live in a small arena inside the object (or in the arena of the
// bundle that decoded it), so building or decoding a typical message allocates nothing beyond the
// object itself. The lists are therefore std::pmr containers: bind them with `const auto&`.
class Message : public OscBase
{
public:
    using String = std::pmr::string;
    template <typename T>
    using List = std::pmr::vector<T>;

    Message();

    // Decodes received bytes. Never reads outside them: an argument cut short ends the decoding,
    // and its tag and those after it are dropped, so the tags match the arguments held. An
    // unsupported tag also ends the decoding, but stays in the tags.
    Message(const char* bytes, int length);

    // The game makes and deletes messages for every datagram it sends; each thread keeps a few
    // freed ones for reuse.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }

    void setAddress(std::string_view text) { address.assign(text.data(), text.size()); }
    void addInt(std::int32_t value);
    void addFloat(float value);

    std::string getAddress() const { return std::string(address); }
    // The same without a copy, valid while the message lives and its address is unchanged.
    std::string_view getAddressView() const { return address; }
    std::string_view getTypeTags() const { return typeTags; }
    const List<std::int32_t>& getInts() const { return ints; }
    const List<float>& getFloats() const { return floats; }
    const List<String>& getStrings() const { return strings; }
    // Each MIDI argument as one big-endian word: port, status, data 1, data 2.
    const List<std::uint32_t>& getMidi() const { return midi; }

    int getSize() override;
    const char* getData() override;

protected:
    int encodedSize() const override;
    char* encodeInto(char* out) const override;
    Message* asMessage() override { return this; }

private:
    friend class Bundle;
    // Keeps its address, tags and lists in the shared arena instead of its own (null: its own).
    explicit Message(std::pmr::memory_resource* shared);
    void decode(const char* bytes, int length);

    // Room for a game message: an address of some twenty characters and a few arguments.
    alignas(std::max_align_t) std::byte inlineStore[64];
    Arena arena{inlineStore, sizeof(inlineStore)};

    String address;
    String typeTags;
    List<std::int32_t> ints;
    List<float> floats;
    List<String> strings;
    List<std::uint32_t> midi;
};

} // namespace OSC

#pragma once

#include "network/OscBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace OSC
{

// One OSC message: an address, a type-tag string and its arguments. Each argument type has its
// own list; the type tags alone record how they interleave. Only floats and ints can be added;
// strings and MIDI words arrive by decoding.
class Message : public OscBase
{
public:
    Message();

    // Decodes received bytes. Never reads outside them: an argument cut short ends the decoding,
    // and its tag and those after it are dropped, so the tags match the arguments held. An
    // unsupported tag also ends the decoding, but stays in the tags.
    Message(const char* bytes, int length);

    void setAddress(const std::string& text) { address = text; }
    void addInt(std::int32_t value);
    void addFloat(float value);

    std::string getAddress() const { return address; }
    const std::string& getTypeTags() const { return typeTags; }
    const std::vector<std::int32_t>& getInts() const { return ints; }
    const std::vector<float>& getFloats() const { return floats; }
    const std::vector<std::string>& getStrings() const { return strings; }
    // Each MIDI argument as one big-endian word: port, status, data 1, data 2.
    const std::vector<std::uint32_t>& getMidi() const { return midi; }

    int getSize() override;
    const char* getData() override;

protected:
    int encodedSize() const override;
    char* encodeInto(char* out) const override;

private:
    std::string address;
    std::string typeTags;
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
    std::vector<std::uint32_t> midi;
};

} // namespace OSC

#pragma once

#include <cstdint>
#include <cstring>

// OSC puts every number on the wire as a big-endian 32-bit word. Internal to the OSC classes.
namespace OSC::ByteOrder
{

inline void writeWord(char* out, std::uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    std::memcpy(out, bytes, 4);
}

inline std::uint32_t readWord(const char* in)
{
    unsigned char bytes[4];
    std::memcpy(bytes, in, 4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8)
           | std::uint32_t{bytes[3]};
}

// n rounded up to a multiple of 4.
constexpr int pad(int n)
{
    return (n + 3) & ~3;
}

// The bytes of text, then one to four zero bytes up to a multiple of 4; returns the end.
inline char* writePaddedString(char* out, const char* text, int length)
{
    const int padded = pad(length + 1);
    // Zero the last word first; the text then overwrites whatever part of it it covers.
    std::memset(out + padded - 4, 0, 4);
    std::memcpy(out, text, static_cast<size_t>(length));
    return out + padded;
}

} // namespace OSC::ByteOrder

#include "BinaryData.h"

#include <cstdint>

namespace
{
    // The same hash as the one the resource table was built with: hash * 31 + byte, wrapping,
    // over signed bytes. Only the hash is compared, as the table does.
    constexpr std::uint32_t nameHash (const char* name)
    {
        std::uint32_t hash = 0;
        for (; *name != 0; ++name)
            hash = hash * 31u + static_cast<std::uint32_t> (static_cast<signed char> (*name));
        return hash;
    }
}

const char* BinaryData::getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr)
        return nullptr;

    switch (nameHash (resourceNameUTF8))
    {
        case nameHash ("icon512_png"): dataSizeInBytes = icon512_pngSize; return icon512_png;
        case nameHash ("icon16_png"):  dataSizeInBytes = icon16_pngSize;  return icon16_png;
        case nameHash ("icon256_png"): dataSizeInBytes = icon256_pngSize; return icon256_png;
        default: break;
    }
    return nullptr;
}

#include "BinaryData.h"

#include <cstdint>
#include <cstring>

namespace
{
    // The same hash as the one the resource table was built with: hash * 31 + byte, wrapping,
    // over signed bytes.
    constexpr std::uint32_t nameHash (const char* name)
    {
        std::uint32_t hash = 0;
        for (; *name != 0; ++name)
            hash = hash * 31u + static_cast<std::uint32_t> (static_cast<signed char> (*name));
        return hash;
    }

    // The hash picks the entry, the name confirms it: another name with the same hash is not it.
    const char* matching (const char* name, const char* resourceName, const char* data, int size, int& sizeOut)
    {
        if (std::strcmp (name, resourceName) != 0)
            return nullptr;
        sizeOut = size;
        return data;
    }
}

const char* BinaryData::getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr)
        return nullptr;

    switch (nameHash (resourceNameUTF8))
    {
        case nameHash ("icon512_png"): return matching (resourceNameUTF8, "icon512_png", icon512_png, icon512_pngSize, dataSizeInBytes);
        case nameHash ("icon16_png"):  return matching (resourceNameUTF8, "icon16_png", icon16_png, icon16_pngSize, dataSizeInBytes);
        case nameHash ("icon256_png"): return matching (resourceNameUTF8, "icon256_png", icon256_png, icon256_pngSize, dataSizeInBytes);
        default: break;
    }
    return nullptr;
}

#pragma once

#include <cstdint>
#include <string>

#include "drawing/Drawer.h"

// One sub-image of an atlas; position and size are fractions of the atlas image's size.
struct AtlasEntry
{
    std::wstring name;
    std::wstring atlasName;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// A compiled-in atlas: one encoded image (raw RGBA pixels for a font atlas) and its sub-images.
// The atlas does not own what its pointers refer to unless a subclass says so.
class TextureAtlas
{
public:
    TextureAtlas() = default;
    TextureAtlas(const unsigned char* data_, int32_t dataSize_, int32_t numImages_, AtlasEntry* images_)
        : data(data_), dataSize(dataSize_), numImages(numImages_), images(images_) {}
    TextureAtlas(const TextureAtlas&) = delete;
    TextureAtlas& operator=(const TextureAtlas&) = delete;
    virtual ~TextureAtlas() = default;

    const unsigned char* data = nullptr;
    int32_t dataSize = 0;
    int32_t numImages = 0;
    AtlasEntry* images = nullptr;

    // The record an entry gets on an atlas image of width by height pixels whose texture was
    // padded so that the image covers sx by sy of it.
    static ImageRecord entryRecord(const AtlasEntry& entry, int width, int height, float sx, float sy,
                                   unsigned int texture)
    {
        ImageRecord record;
        record.width = entry.width * static_cast<float>(width);
        record.height = entry.height * static_cast<float>(height);
        record.texLeft = sx * entry.x;
        record.texTop = sy * entry.y;
        record.texWidth = sx * entry.width;
        record.texHeight = sy * entry.height;
        record.texture = texture;
        return record;
    }
};

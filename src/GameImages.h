#pragma once

#include "drawing/SingleImage.h"
#include "drawing/TextureAtlas.h"

// The game's embedded pictures (made by src/tools/make_images.py): white on transparent, tinted
// by the drawer's colour.

// "BlobBig" (256 by 256 pixels) and "Blob" (32 by 32) in one 512 by 512 atlas.
class Blobs : public TextureAtlas
{
public:
    Blobs();

private:
    AtlasEntry entries[2];
};

// Tiles of 64 by 64 pixels: a lattice of diagonal bands, and its inverse.
class Background1 : public SingleImage
{
public:
    Background1();
    std::wstring getName() const override { return L"Background1"; }
};

class Background2 : public SingleImage
{
public:
    Background2();
    std::wstring getName() const override { return L"Background2"; }
};

/*
 * Each constructor hands its base the embedded PNG; Blobs adds a table of named regions.
 */
#include "GameImages.h"

#include "EmbeddedImages.h"

// Regions are fractions of 512: Blob starts at pixel 257, just clear of BlobBig's 256.
Blobs::Blobs()
    : entries{{L"BlobBig", L"Blobs", 0.0f, 0.0f, 0.5f, 0.5f},
              {L"Blob", L"Blobs", 0.501953125f, 0.0f, 0.0625f, 0.0625f}}
{
    data = EmbeddedImages::blobsPng;
    dataSize = EmbeddedImages::blobsPngSize;
    numImages = 2;
    images = entries;
}

Background1::Background1() : SingleImage(EmbeddedImages::background1Png, EmbeddedImages::background1PngSize)
{
}

Background2::Background2() : SingleImage(EmbeddedImages::background2Png, EmbeddedImages::background2PngSize)
{
}

#pragma once

#include <cstdint>
#include <string>

// An encoded image (PNG) compiled into the program; one subclass per image.
class SingleImage
{
public:
    SingleImage(const unsigned char* data_, int32_t dataSize_) : data(data_), dataSize(dataSize_) {}
    virtual ~SingleImage() = default;

    virtual std::wstring getName() const = 0;

    const unsigned char* data;
    int32_t dataSize;
};

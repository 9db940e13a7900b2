#pragma once

#include <cstdint>

// The built-in line image: an 8 by 8 RGBA PNG, every row white with alpha
// 2, 33, 192, 255, 255, 192, 33, 2 across its columns (a soft-edged stripe).
namespace DefaultLineImage
{
    extern const unsigned char data[];
    extern const int32_t dataSize;
}

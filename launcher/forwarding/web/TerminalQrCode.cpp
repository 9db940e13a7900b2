/*
 * Encodes the text with libqrencode at the smallest version that holds it, then draws each pair of
 * module rows as one line of half blocks.
 */
#include "forwarding/web/TerminalQrCode.h"

#include <qrencode.h>

#include <memory>

std::string TerminalQrCode::make (const std::string& text)
{
    std::unique_ptr<QRcode, decltype (&QRcode_free)> code (QRcode_encodeString (text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                         &QRcode_free);
    if (code == nullptr)
        return {};
    constexpr int margin = 2;
    const int size = code->width;
    const auto dark = [&] (int x, int y)
    {
        // Outside the symbol counts as light, which draws the margin; bit 0 of a module byte is
        // its colour.
        return x >= 0 && y >= 0 && x < size && y < size && (code->data[y * size + x] & 1) != 0;
    };
    std::string out;
    // A symbol of 21 modules runs from y = -2 to 22, 13 lines; the last line's lower half is row
    // 23, also light.
    for (int y = -margin; y < size + margin; y += 2)
    {
        // Black on white, so that a dark terminal shows the code as a light one does.
        out += "\033[30;107m";
        for (int x = -margin; x < size + margin; ++x)
        {
            const bool top = dark (x, y), bottom = dark (x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\033[0m\n";
    }
    return out;
}

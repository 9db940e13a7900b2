#pragma once

#include <string>

/** A QR code of a text for a terminal, made with libqrencode: two rows of modules to a line of
    half blocks, black on white whatever the terminal's colours, with the light margin readers
    need. Empty when the text does not fit any version. */
namespace TerminalQrCode
{
    std::string make (const std::string& text);
}

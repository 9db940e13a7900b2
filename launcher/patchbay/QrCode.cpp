/*
 * Turns text into a grid of modules through libqrencode and draws that grid at any size. encode
 * copies the library's result into a vector of its own, one 0 or 1 per module, row by row. paint
 * scales the grid and its light margin to the given area, and toImage draws through paint too.
 */
#include "patchbay/QrCode.h"

#include <qrencode.h>

#include <memory>

QrCode::QrCode (int size_, std::vector<unsigned char> dark_)
    : size (size_), dark (std::move (dark_))
{
}

std::optional<QrCode> QrCode::encode (const juce::String& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Version 0 leaves the choice of version to the library. The result is the library's
    // allocation, so QRcode_free must release it, on the early return as well.
    const std::unique_ptr<QRcode, decltype (&QRcode_free)> code (
        QRcode_encodeString8bit (text.toRawUTF8(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (code == nullptr || code->width <= 0)
        return std::nullopt;
    const int width = code->width;
    std::vector<unsigned char> modules (static_cast<size_t> (width * width));
    // The least significant bit of each of libqrencode's bytes is the module's colour.
    for (size_t i = 0; i < modules.size(); ++i)
        modules[i] = code->data[i] & 1;
    return QrCode (width, std::move (modules));
}

void QrCode::paint (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const int side = size + 2 * quietZone;
    // The margin counts towards the side: 21 modules make 29, so an area of 290 x 400 gives
    // modules of 10 and a centred square with 55 left above and below.
    const float module = juce::jmin (area.getWidth(), area.getHeight()) / static_cast<float> (side);
    const auto square = area.withSizeKeepingCentre (module * side, module * side);
    g.setColour (juce::Colours::white);
    g.fillRect (square);
    g.setColour (juce::Colours::black);
    // One rectangle list for the dark modules, so that neighbours join without seams.
    juce::RectangleList<float> modules;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (isDark (x, y))
                modules.addWithoutMerging ({ square.getX() + (x + quietZone) * module, square.getY() + (y + quietZone) * module,
                                             module, module });
    g.fillRectList (modules);
}

juce::Image QrCode::toImage (int moduleSize) const
{
    const int side = (size + 2 * quietZone) * moduleSize;
    juce::Image image (juce::Image::RGB, side, side, true);
    juce::Graphics g (image);
    paint (g, image.getBounds().toFloat());
    return image;
}

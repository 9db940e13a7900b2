#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

/** A QR code of a text, made with libqrencode: a square of dark and light modules, drawn by the
    Patcher's "Open in Browser…" dialog so that a phone's camera opens the bay's link. */
class QrCode
{
public:
    /** The code of text (8-bit bytes, medium error correction, the smallest version that holds
        it), or nothing when the text is empty or too long for any version. */
    static std::optional<QrCode> encode (const juce::String& text);

    /** Modules along each side. */
    int getSize() const { return size; }
    bool isDark (int x, int y) const { return dark[static_cast<size_t> (y * size + x)] != 0; }

    /** Dark modules on a white ground, each module moduleSize pixels, with the four-module
        margin of light that readers need around the code. */
    void paint (juce::Graphics&, juce::Rectangle<float> area) const;
    juce::Image toImage (int moduleSize) const;

    /** The light margin, in modules, on each side of the code. */
    static constexpr int quietZone = 4;

private:
    QrCode (int size, std::vector<unsigned char> dark);

    int size;
    std::vector<unsigned char> dark;
};

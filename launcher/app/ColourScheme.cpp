#include "app/ColourScheme.h"

#include "app/JuceHelperStuff.h"
#include "forwarding/XmlGuard.h"

namespace
{
    const char* const rootTag = "QuintrelColourScheme";
    const char* const colourTag = "Colour";
    const char* const presetExtension = ".colourscheme";
    const char* const startupPreset = "default";

    // A scheme of a few dozen colours is a few kilobytes, two levels deep. Anything far beyond
    // that is refused before the parser sees it: it parses nesting by recursion, and a file
    // nested some ten thousand levels deep overflows the stack.
    constexpr juce::int64 maxSchemeBytes = 1 << 20;
    constexpr int maxSchemeDepth = 32;

    std::unique_ptr<juce::XmlElement> parseScheme (const juce::File& file)
    {
        if (! file.existsAsFile() || file.getSize() > maxSchemeBytes)
            return nullptr;
        const auto text = file.loadFileAsString();
        // A scheme never has a document type declaration (closing tags hidden in one would
        // fool the depth count), nor the shapes that send the parser astray.
        const auto scan = XmlGuard::scan (text);
        if (scan.documentType || scan.damage.isNotEmpty() || scan.depth > maxSchemeDepth)
            return nullptr;
        auto xml = juce::XmlDocument::parse (text);
        if (xml == nullptr || ! xml->hasTagName (rootTag))
            return nullptr;
        return xml;
    }
}

ColourScheme& ColourScheme::getInstance()
{
    static ColourScheme instance (JuceHelperStuff::getAppDataFolder());
    return instance;
}

ColourScheme::ColourScheme (const juce::File& folder_)
    : folder (folder_)
{
    presetName = startupPreset;
    // The built-in colours come first, so a colour the file lacks (or a file that cannot be read,
    // which is kept for the user to mend) does not leave that part of the window invisible.
    installDefaults();
    if (getPresetFile (startupPreset).existsAsFile())
        loadPreset (startupPreset);
    else
        savePreset (startupPreset);
}

std::vector<std::pair<juce::String, juce::Colour>> ColourScheme::getDefaultColours()
{
    const juce::Colour paper (0xffeeece1);
    const juce::Colour blue (0xffb0b0ff);
    return {
        { "Window Background", paper },
        { "Field Background", paper.brighter (0.5f) },
        { "Text Colour", juce::Colour (0xff000000) },
        { "Plugin Border", blue },
        { "Plugin Background", juce::Colour (0xffffffff) },
        { "Audio Connection", blue.darker (0.25f) },
        { "Parameter Connection", juce::Colour (0xffffd3b3).darker (0.25f) },
        { "Button Colour", paper },
        { "Button Highlight", juce::Colour (0xb0b0b0ff) },
        { "Text Editor Colour", juce::Colour (0xffffffff) },
        { "Dialog Inner Background", juce::Colour (0xffffffff) },
        { "CPU Meter Colour", juce::Colour (0xb0b0b0ff) },
        { "Slider Colour", juce::Colour (0xff9a9181) },
        { "List Selected Colour", blue },
        { "VU Meter Lower Colour", juce::Colour (0x7f00bf00) },
        { "VU Meter Upper Colour", juce::Colour (0x7fffff00) },
        { "VU Meter Over Colour", juce::Colour (0x7fff0000) },
        { "Vector Colour", juce::Colour (0x80000000) },
        { "Menu Selection Colour", juce::Colour (0x40000000) },
        { "Waveform Colour", blue },
        { "Level Dial Colour", blue.darker (0.25f) },
        { "Tick Box Colour", juce::Colour (0x809a9181) },
    };
}

void ColourScheme::installDefaults()
{
    for (const auto& [name, colour] : getDefaultColours())
        colours[name] = colour;
}

juce::File ColourScheme::getPresetFile (const juce::String& name) const
{
    return folder.getChildFile (name + presetExtension);
}

void ColourScheme::savePreset (const juce::String& name)
{
    juce::XmlElement root (rootTag);
    for (const auto& [colourName, colour] : colours)
    {
        auto* element = root.createNewChildElement (colourTag);
        element->setAttribute ("name", colourName);
        element->setAttribute ("value", colour.toString());
    }
    presetName = name;
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    root.writeTo (getPresetFile (name), format);
}

bool ColourScheme::loadPreset (const juce::String& name)
{
    const auto xml = parseScheme (getPresetFile (name));
    if (xml == nullptr)
        return false;

    for (auto* element : xml->getChildWithTagNameIterator (colourTag))
    {
        const auto colourName = element->getStringAttribute ("name", "NoName");
        if (colourName == "NoName")
            continue;
        const auto value = element->getStringAttribute ("value", "FFFFFFFF");
        colours[colourName] = juce::Colour (static_cast<juce::uint32> (value.getHexValue32()));
    }
    presetName = name;
    return true;
}

juce::StringArray ColourScheme::getPresets() const
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false,
                                                             juce::String ("*") + presetExtension,
                                                             juce::File::findFiles))
        names.add (entry.getFile().getFileNameWithoutExtension());
    return names;
}

bool ColourScheme::doesColoursMatchPreset (const juce::String& name)
{
    const auto file = getPresetFile (name);
    if (! file.existsAsFile())
        return false;

    const auto xml = parseScheme (file);
    if (xml == nullptr)
        return true;

    presetName = name;
    for (auto* element : xml->getChildWithTagNameIterator (colourTag))
    {
        const auto colourName = element->getStringAttribute ("name", "NoName");
        const auto value = juce::Colour (static_cast<juce::uint32> (
            element->getStringAttribute ("value", "FFFFFFFF").getHexValue32()));
        if (value != (*this)[colourName])
            return false;
    }
    return true;
}

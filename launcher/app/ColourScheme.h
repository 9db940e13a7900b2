#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

/** The named colours shared by the Quintrel programs, kept as preset files
    ("<name>.colourscheme") in the application-data folder. Message thread only. */
class ColourScheme
{
public:
    /** The launcher's scheme, loaded from (or first written to) "default.colourscheme". */
    static ColourScheme& getInstance();

    /** Loads "default.colourscheme" from folder, or writes it with the built-in colours when it
        does not exist. Colours the file does not name keep their built-in values. A file that
        cannot be read as a scheme (too large or too deeply nested included) is left alone, and
        the built-in colours are used for this run. The file is never rewritten. */
    explicit ColourScheme (const juce::File& folder);

    /** The colour of that name; an unknown name is added as transparent black. */
    juce::Colour& operator[] (const juce::String& name) { return colours[name]; }

    /** Writes every colour to "<name>.colourscheme", replacing the file. Failures are silent. */
    void savePreset (const juce::String& name);

    /** Sets the colours the preset names; returns false (changing nothing) when the file is
        missing, does not parse, is not a colour scheme, or is far larger or more deeply nested
        than any scheme. */
    bool loadPreset (const juce::String& name);

    /** Names of the preset files in the folder, in the order the file system lists them. */
    juce::StringArray getPresets() const;

    /** Whether the preset file holds the current colours. A missing file does not match; a file
        that is not a colour scheme does. */
    bool doesColoursMatchPreset (const juce::String& name);

    const juce::String& getPresetName() const { return presetName; }
    const std::map<juce::String, juce::Colour>& getColours() const { return colours; }

    /** The built-in colours, in the order they were made. */
    static std::vector<std::pair<juce::String, juce::Colour>> getDefaultColours();

private:
    juce::File getPresetFile (const juce::String& name) const;
    void installDefaults();

    const juce::File folder;
    std::map<juce::String, juce::Colour> colours;
    juce::String presetName;

    JUCE_DECLARE_NON_COPYABLE (ColourScheme)
};

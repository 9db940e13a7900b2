#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

/** The two secrets a browser shows to the patch bay's web service: the edit token, which lets a
    page change the patch, and the view token, which lets it only watch. Each is 128 random bits
    as 32 hexadecimal digits, kept in a file readable by its owner only: by default
    ~/.config/Quintrel/web-token and, beside it, web-view-token, made at the first start. */
class WebTokens
{
public:
    enum class Access
    {
        none,
        view,
        edit
    };

    /** The default edit token file: ~/.config/Quintrel/web-token. */
    static juce::File getDefaultFile();

    /** Reads the edit token from file, or makes it (mode 0600, its folder 0700) when the file is
        the default one and does not exist yet; the view token comes from web-view-token beside
        it, made the same way when absent. False with a message for the user when a file cannot
        be read or made, or does not hold one line of at least 32 hexadecimal digits. */
    bool load (const juce::File& file, bool makeWhenMissing, juce::String& error);

    /** What a token shown by a client allows, compared in constant time. */
    Access check (std::string_view token) const;

    const std::string& getEditToken() const { return editToken; }
    const std::string& getViewToken() const { return viewToken; }
    const juce::File& getEditFile() const { return editFile; }
    const juce::File& getViewFile() const { return viewFile; }

    /** 128 bits from the system's random source, as 32 lowercase hexadecimal digits; empty when
        the system gives none. */
    static std::string makeToken();

    /** The token a file's text holds, or empty when it is not one line of at least 32
        hexadecimal digits (blanks around it and a final line break allowed). */
    static std::string parseToken (const juce::String& text);

private:
    static bool readOrMake (const juce::File& file, bool makeWhenMissing, std::string& token, juce::String& error);

    std::string editToken;
    std::string viewToken;
    juce::File editFile;
    juce::File viewFile;
};

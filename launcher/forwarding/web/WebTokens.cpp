/*
 * Loads the edit and view tokens from two neighbouring files and tells which of them a client has
 * shown. load() takes each file through readOrMake(), which either parses what is there or draws a
 * random token and writes it to a new private file. Only when both succeed and differ are they
 * stored, and check() compares against those stored copies.
 */
#include "forwarding/web/WebTokens.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // An empty token matches nothing, so before a successful load(), while both stored tokens are
    // empty, check() answers none even to an empty string.
    bool sameInConstantTime (std::string_view a, std::string_view b)
    {
        // The length is no secret: every token here is as long as it is.
        if (a.size() != b.size() || a.empty())
            return false;
        // Gathers the differing bits of every position instead of leaving at the first, so the
        // time taken does not tell how many leading characters were right.
        unsigned char difference = 0;
        for (size_t i = 0; i < a.size(); ++i)
            difference |= static_cast<unsigned char> (a[i] ^ b[i]);
        return difference == 0;
    }

    /** Writes text to a new file readable by its owner only, whole or not at all. */
    bool writePrivateFile (const juce::File& file, const std::string& text, juce::String& error)
    {
        const auto folder = file.getParentDirectory();
        if (! folder.isDirectory())
        {
            // Its own folder is its owner's alone; the folders above are made as usual.
            folder.getParentDirectory().createDirectory();
            // EEXIST is accepted because another start may have made the folder since the test
            // above.
            if (mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            {
                error = "cannot make the folder " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
                return false;
            }
        }
        const auto path = file.getFullPathName().toStdString();
        // O_EXCL: never through a link someone left there, never over a token another start made.
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
        {
            error = "cannot make the token file " + file.getFullPathName() + ": " + juce::String (std::strerror (errno));
            return false;
        }
        const auto line = text + "\n";
        // A short write counts as a failure, and fsync reports errors that a buffered write would
        // hide.
        const bool written = ::write (fd, line.data(), line.size()) == static_cast<ssize_t> (line.size()) && fsync (fd) == 0;
        // Kept now, since close and unlink may change errno before the message is built.
        const int writeError = errno;
        ::close (fd);
        if (! written)
        {
            ::unlink (path.c_str());
            error = "cannot write the token file " + file.getFullPathName() + ": " + juce::String (std::strerror (writeError));
        }
        return written;
    }
}

juce::File WebTokens::getDefaultFile()
{
    const char* configHome = std::getenv ("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as is an empty one, and ~/.config is used.
    const auto base = configHome != nullptr && configHome[0] == '/'
                          ? juce::File (juce::String::fromUTF8 (configHome))
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Quintrel").getChildFile ("web-token");
}

std::string WebTokens::makeToken()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof (bytes))
    {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until all 16 are filled.
        const auto n = getrandom (bytes + got, sizeof (bytes) - got, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += static_cast<size_t> (n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const auto byte : bytes)
    {
        // High half first: byte 0xa7 becomes "a7", and 16 bytes become 32 digits.
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

std::string WebTokens::parseToken (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.length() < 32 || trimmed.length() > 256 || ! trimmed.containsOnly ("0123456789abcdefABCDEF"))
        return {};
    // Lowercase makes two files that differ only in case count as the same token in load();
    // check() then matches the lowercase form only.
    return trimmed.toLowerCase().toStdString();
}

bool WebTokens::readOrMake (const juce::File& file, bool makeWhenMissing, std::string& token, juce::String& error)
{
    if (! file.exists())
    {
        if (! makeWhenMissing)
        {
            error = "the token file " + file.getFullPathName() + " does not exist";
            return false;
        }
        token = makeToken();
        if (token.empty())
        {
            error = "the system gives no random numbers to make a token with";
            return false;
        }
        return writePrivateFile (file, token, error);
    }
    // A folder of that name exists too but is refused here, and the size is tested before the
    // whole file is read into memory.
    if (! file.existsAsFile() || file.getSize() > 4096)
    {
        error = "the token file " + file.getFullPathName() + " is no file holding a token";
        return false;
    }
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    // Blank lines are dropped first; two lines with text give an empty token, so neither is picked
    // silently.
    token = lines.size() == 1 ? parseToken (lines[0]) : std::string();
    if (token.empty())
    {
        error = "the token file " + file.getFullPathName() + " must hold one line of at least 32 hexadecimal digits";
        return false;
    }
    return true;
}

bool WebTokens::load (const juce::File& file, bool makeWhenMissing, juce::String& error)
{
    std::string edit, view;
    const auto viewPath = file.getSiblingFile ("web-view-token");
    // The view token is made when missing whatever makeWhenMissing says, but only after the edit
    // token was obtained.
    if (! readOrMake (file, makeWhenMissing, edit, error) || ! readOrMake (viewPath, true, view, error))
        return false;
    // Equal tokens would give view users edit access, since check() prefers edit.
    if (sameInConstantTime (edit, view))
    {
        error = "the view token in " + viewPath.getFullPathName() + " is the edit token: give it a token of its own";
        return false;
    }
    // Set only after every test has passed, so a failed load() leaves the earlier tokens and files
    // in place.
    editToken = edit;
    viewToken = view;
    editFile = file;
    viewFile = viewPath;
    return true;
}

WebTokens::Access WebTokens::check (std::string_view token) const
{
    // Both compared, whichever matches.
    const bool edit = sameInConstantTime (token, editToken);
    const bool view = sameInConstantTime (token, viewToken);
    return edit ? Access::edit : view ? Access::view : Access::none;
}

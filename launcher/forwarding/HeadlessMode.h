#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <iosfwd>

/** The patch bay without a window: "VARDENLauncher --headless --patch FILE" forwards as the saved
    patch says, on a machine with no display (an installation, a stage rack, a service), until
    SIGINT or SIGTERM. It never connects to an X server. */
namespace HeadlessMode
{
    struct Options
    {
        bool requested = false;     // --headless was given
        juce::File patch;           // --patch FILE (or --patch=FILE)
        double statsSeconds = 0.0;  // --stats SECONDS: print rates and failures this often; 0: never
        bool discovery = true;      // off with --no-discovery: no OSCQuery, no Zeroconf
        struct Recording
        {
            std::uint16_t port = 0;  // a listen port of the patch
            juce::File file;
        };
        std::vector<Recording> recordings;  // --record PORT=FILE, as often as wanted
        struct Web
        {
            bool wanted = false;                 // --web [ADDRESS:]PORT was given
            std::string address = "127.0.0.1";  // numeric: this machine only unless told otherwise
            std::uint16_t port = 0;
            juce::File tokenFile;                // --web-token-file FILE; none: the default file
            juce::File recordingsFolder;         // where a page's recordings go; none: the default
        };
        Web web;
        bool outputIsTerminal = false;  // the link and its token are printed only to a terminal
        bool help = false;
        juce::String error;         // what is wrong with the command line, for the user
    };

    /** Reads the options from the program's arguments (without the program's name). An option it
        does not know, a word that is no option's value, and recordings that cannot all be written
        (one port or one file given twice, the patch file itself) are errors: a mistyped option
        never leaves a run that does less than asked without a word. */
    Options parse (const juce::StringArray& arguments);

    /** Why an argument that is no option of the program is refused, for the user: the window's
        command line says it in the same words. */
    juce::String describeUnknownArgument (const juce::String& argument);

    /** Whether the arguments ask for the headless mode, looked at before anything else starts. */
    bool isRequested (int argc, const char* const* argv);

    /** The usage lines of the headless mode, for --help. */
    juce::String getUsage();

    /** Reads --web's value, "[ADDRESS:]PORT" (an IPv6 address in brackets: "[::1]:8080"), into
        web; false with a message for the user when it is none. The window reads it here too. */
    bool parseWebAddress (const juce::String& value, Options::Web& web, juce::String& error);

    /** Where recordings a page asks for are kept: ~/.local/share/Quintrel/recordings. */
    juce::File getDefaultRecordingsFolder();

    /** Loads the patch and forwards until shouldStop returns true (checked at least every 100 ms)
        or a signal asks to stop. Writes a line per port at start, and the rates every
        statsSeconds, to out; what went wrong to err. Returns the process's exit status: 0 after a
        clean stop, non-zero when the patch cannot be opened or a port cannot be listened on. */
    int run (const Options& options, std::ostream& out, std::ostream& err,
             std::function<bool()> shouldStop = nullptr);

    /** parse() and run() for the program's entry, with SIGINT and SIGTERM stopping it. */
    int main (int argc, const char* const* argv);
}

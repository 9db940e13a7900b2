#pragma once

#include "CmdLineCallback.h"

#include <functional>
#include <string>
#include <vector>

// The option registry. Options are registered (the application's first, then the game's), then
// parse() delivers each one found on the command line, or remembered in config.txt, to its
// callback. Main thread only, during start-up.
class CmdLineParams : public CmdLineCallback
{
public:
    // Whether a value can be used; an unusable one is replaced by the option's default.
    using Validator = std::function<bool(const std::wstring& value)>;

    struct Param
    {
        std::wstring key;
        std::wstring longName;
        std::wstring shortName;  // also the option's key in config.txt
        bool takesValue = false;
        std::wstring defaultValue;
        CmdLineCallback* callback = nullptr;  // not owned
        Validator isValid;                    // empty: every value is delivered as it is
        std::wstring description;             // its line in the usage text; "" for none
    };

    // The arguments after the program name, in order.
    explicit CmdLineParams(const std::vector<std::wstring>& arguments);

    // isValid (for options with a value) is asked about every value from the command line or
    // config.txt before it is delivered; it logs why it refuses one.
    void addParam(const std::wstring& key, const std::wstring& longName, const std::wstring& shortName,
                  bool takesValue, const std::wstring& defaultValue, CmdLineCallback* callback,
                  Validator isValid = {});

    // The usage text's line for a registered option.
    void describe(const std::wstring& key, const std::wstring& description);

    void parse();

    // Removes the config.txt that parse wrote, if it wrote one: a start that could not show the
    // game is not the first run to remember. A file that was there before is never touched.
    void forgetFirstRun();

    // Its own option: "help" prints the usage text.
    void handleParam(const std::wstring& key, const std::wstring& value) override;

    std::wstring getUsage() const;
    const std::vector<Param>& getParams() const { return params; }
    // Where config.txt lives: the per-user folder named after the game.
    static std::wstring getConfigFilePath();

private:
    std::vector<std::wstring> args;
    std::vector<Param> params;
    bool wroteConfig = false;
};

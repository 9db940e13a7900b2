#include "CmdLineParams.h"

#include "AppSettings.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

namespace
{
const std::wstring helpKey = L"help";

// config.txt while parse() runs: the remembered values of the first run, keyed by short option
// name, and whether the file was there.
class ConfigFile
{
public:
    explicit ConfigFile(const std::vector<CmdLineParams::Param>& params) : path(CmdLineParams::getConfigFilePath())
    {
        for (const CmdLineParams::Param& param : params)
            entries[param.shortName] = L"";
        existed = FilePath::exists(path);
        if (!existed)
            return;
        // A file that cannot be read counts as existing and empty.
        UTF8File file(path);
        file.forEachKeyValue([this](const std::wstring& key, const std::wstring& value) {
            if (!key.empty() && !value.empty())
                entries[key] = value;
        });
    }

    // Written only when there is none, even now: the file records the first run and is never
    // rewritten, not even when the user wrote one while the program ran.
    // True when it wrote the file.
    bool close()
    {
        std::wstring text;
        for (const auto& [key, value] : entries)
            if (!value.empty())
                text += key + L" " + value + L"\n";
        UTF8File file(path);
        return file.writeIfAbsent(text);
    }

    std::wstring path;
    std::map<std::wstring, std::wstring> entries;
    bool existed = false;
};
}

CmdLineParams::CmdLineParams(const std::vector<std::wstring>& arguments) : args(arguments)
{
    addParam(helpKey, L"--help", L"-help", false, L"", this);
}

void CmdLineParams::addParam(const std::wstring& key, const std::wstring& longName, const std::wstring& shortName,
                             bool takesValue, const std::wstring& defaultValue, CmdLineCallback* callback,
                             Validator isValid)
{
    params.push_back({key, longName, shortName, takesValue, defaultValue.empty() ? L"0" : defaultValue, callback,
                      std::move(isValid), std::wstring()});
}

void CmdLineParams::describe(const std::wstring& key, const std::wstring& description)
{
    for (Param& param : params)
        if (param.key == key)
            param.description = description;
}

std::wstring CmdLineParams::getConfigFilePath()
{
    // Without a settings folder there is no file (rather than one at the root of the file system).
    const std::wstring appData = FilePath::getAppDataDirectory();
    if (appData.empty())
        return std::wstring();
    return FilePath::getChild(FilePath::getChild(appData, applicationName), L"config.txt");
}

void CmdLineParams::parse()
{
    ConfigFile config(params);
    for (const Param& param : params)
    {
        // Arguments are never consumed: every option looks at the whole list.
        size_t found = args.size();
        for (size_t j = 0; j < args.size(); ++j)
            if (args[j] == param.longName || args[j] == param.shortName)
            {
                found = j;
                break;
            }
        // Help is a request of one command line; it is never remembered nor taken from the file,
        // or every later start without arguments would print the usage and stop.
        const bool isHelp = param.key == helpKey;
        if (found < args.size())
        {
            std::wstring value;
            if (param.takesValue && found + 1 < args.size())
                value = args[found + 1];
            // A value its receiver cannot live with is replaced before it is delivered or
            // remembered, so config.txt never repeats it at every later start.
            if (param.takesValue && param.isValid && !param.isValid(value))
                value = param.defaultValue;
            if (param.callback)
                param.callback->handleParam(param.key, value);
            if (isHelp)
                config.entries[param.shortName] = param.defaultValue;
            else
                config.entries[param.shortName] = param.takesValue ? value : L"1";
        }
        else if (config.existed)
        {
            const std::wstring& entry = config.entries[param.shortName];
            if (param.takesValue)
            {
                if (!entry.empty() && param.callback)
                    param.callback->handleParam(param.key, !param.isValid || param.isValid(entry) ? entry
                                                                                               : param.defaultValue);
            }
            else if (args.empty() && !isHelp && !entry.empty() && entry != L"0" && param.callback)
                param.callback->handleParam(param.key, L"");
        }
        else
            config.entries[param.shortName] = param.defaultValue;
    }
    wroteConfig = config.close();
}

void CmdLineParams::forgetFirstRun()
{
    if (!wroteConfig)
        return;
    wroteConfig = false;
    std::string path;
    wstringToChar(getConfigFilePath(), path, true);
    if (!path.empty())
        std::remove(path.c_str());
}

void CmdLineParams::handleParam(const std::wstring& key, const std::wstring& value)
{
    if (key != helpKey)
        return;
    // The same text as wide output, written as UTF-8 so that it reaches the terminal whatever
    // the stream's orientation and locale.
    std::string usage;
    wstringToChar(getUsage(), usage, true);
    std::cout << usage << std::flush;
}

std::wstring CmdLineParams::getUsage() const
{
#ifdef _WIN32
    const std::wstring programName = applicationName + L".exe";
#else
    // Elsewhere the executable carries the game's name without an extension.
    const std::wstring programName = applicationName;
#endif
    std::wstring usage = L"\n" + applicationName + L"\n\nUsage:\n" + programName;
    for (const Param& param : params)
        usage += L" " + param.shortName + (param.takesValue ? L" [val]" : L"");
    usage += L"\n\nFlags:\n";
    usage += L"--width [val] | -w [val]:\tSet the width of the window.\n";
    usage += L"--height [val] | -h [val]:\tSet the height of the window.\n";
    usage += L"--window | -win:\t\tSets whether to start the game in a window rather than fullscreen.\n";
    usage += L"--mute | -m:\t\tSwitches off the sound output.\n";
    usage += L"--drawer [name] | -d [name]:\t\tSets the renderer to use. Can be GLESDrawer (newer, more efficient) "
             L"or GLImmediateDrawer (older, more compatible).\n";
    usage += L"--audio-api [name] | -a [name]:\t\tSets the audio API to use.  Can be SDL, DirectSound, ASIO, MME, "
             L"ALSA, JACK, OSS, CoreAudio.\n";
    usage += L"--debug | -debug:\t\t\t\tOutput debug info to <home dir>/DrebbDebugFile<some long number>.txt.\n";
    usage += L"--help | -help:\t\t\t\tDisplay this help.\n";
    bool gameOptions = false;
    for (const Param& param : params)
        if (!param.description.empty())
        {
            if (!gameOptions)
                usage += L"\n" + applicationName + L" options:\n";
            gameOptions = true;
            const std::wstring value = param.takesValue ? L" [val]" : L"";
            usage += param.longName + value + L" | " + param.shortName + value + L":\t\t" + param.description + L"\n";
        }
    return usage;
}

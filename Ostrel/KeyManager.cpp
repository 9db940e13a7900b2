#include "KeyManager.h"

#include "AppSettings.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"

KeyManager::KeyManager()
{
    loadKeyConfig();
}

KeyManager::~KeyManager()
{
    if (writeOnExit && !leaveFile)
        saveKeyConfig();
}

std::wstring KeyManager::getKeyConfigPath()
{
    // Without a settings folder there is no file (rather than one at the root of the file system).
    const std::wstring appData = FilePath::getAppDataDirectory();
    if (appData.empty())
        return std::wstring();
    return FilePath::getChild(FilePath::getChild(appData, applicationName), L"keyconfig.txt");
}

void KeyManager::loadKeyConfig()
{
    const std::wstring path = getKeyConfigPath();
    if (!FilePath::exists(path))
    {
        writeOnExit = true;
        return;
    }
    // A file that cannot be read counts as an empty configuration read from the file.
    UTF8File file(path);
    file.forEachKeyValue([this](const std::wstring& action, const std::wstring& control) {
        keyMappings.emplace(control, action);
        configuredActions.insert(action);
    });
}

void KeyManager::saveKeyConfig()
{
    std::wstring text;
    for (const auto& [control, action] : keyMappings)
        text += action + L" " + control + L"\n";
    // The user may have written the file while the game ran; theirs is kept.
    UTF8File file(getKeyConfigPath());
    file.writeIfAbsent(text);
}

void KeyManager::addKeyMapping(const std::wstring& action, const std::wstring& controlName, bool onlyIfUnconfigured)
{
    if (onlyIfUnconfigured && !writeOnExit && configuredActions.count(action))
        return;
    keyMappings.emplace(controlName, action);
}

void KeyManager::getActionsForKey(const std::wstring& controlName, std::vector<std::wstring>& out) const
{
    out.clear();
    const auto range = keyMappings.equal_range(controlName);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
}

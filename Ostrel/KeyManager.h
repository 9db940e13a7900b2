#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Maps control names (keys, joystick buttons, hats, axes) to the game's action names, kept per
// user in keyconfig.txt. Loaded with the application, completed by the game's defaults, read-only
// while the game runs. Main thread only.
class KeyManager
{
public:
    KeyManager();
    // Writes keyconfig.txt when it did not exist at start and still does not (unless left alone).
    virtual ~KeyManager();

    KeyManager(const KeyManager&) = delete;
    KeyManager& operator=(const KeyManager&) = delete;

    // With onlyIfUnconfigured, a mapping is not added when keyconfig.txt maps the action: the
    // file's choice replaces all of the game's defaults for it.
    void addKeyMapping(const std::wstring& action, const std::wstring& controlName, bool onlyIfUnconfigured);
    // Clears out, then appends the action of every mapping of exactly this control name.
    void getActionsForKey(const std::wstring& controlName, std::vector<std::wstring>& out) const;

    static std::wstring getKeyConfigPath();

    // The start failed: keyconfig.txt is not written on exit, even on a first run.
    void leaveFileAlone() { leaveFile = true; }

protected:
    void loadKeyConfig();
    void saveKeyConfig();

    // Control name to action; equal control names keep the order in which they were added.
    std::multimap<std::wstring, std::wstring> keyMappings;
    bool writeOnExit = false;
    bool leaveFile = false;
    // The actions keyconfig.txt maps. Only these refuse defaults: an action with two default
    // keys must get both when the file does not mention it.
    std::set<std::wstring> configuredActions;
};

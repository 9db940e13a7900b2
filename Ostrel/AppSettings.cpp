/*
 * Collects the options delivered to the game in a map, where they are looked up by key.
 */
#include "AppSettings.h"

void AppSettings::handleParam(const std::wstring& key, const std::wstring& value)
{
    settings.emplace(key, value);
}

std::wstring AppSettings::getSetting(const std::wstring& key) const
{
    const auto found = settings.find(key);
    return found == settings.end() ? std::wstring() : found->second;
}

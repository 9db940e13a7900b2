#pragma once

#include <string>

// Receives the options that CmdLineParams finds, by the key they were registered under.
class CmdLineCallback
{
public:
    virtual ~CmdLineCallback() = default;
    virtual void handleParam(const std::wstring& key, const std::wstring& value) = 0;
};

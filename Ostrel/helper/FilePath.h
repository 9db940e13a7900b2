#pragma once

#include <string>
#include <vector>

// Operations on wide-string paths and the few operating-system queries the framework needs.
// There is no path object: every operation takes and returns plain strings.
namespace FilePath
{
    // The platform's separator ('/' here).
    extern const wchar_t separator;

    bool isDirectory(const std::wstring& path);
    bool exists(const std::wstring& path);
    bool createDirectory(const std::wstring& path);

    std::wstring getParent(const std::wstring& path);
    std::wstring getFileName(const std::wstring& path);
    std::wstring getFileNameWithoutExtension(const std::wstring& path);
    std::wstring getExtension(const std::wstring& path);
    std::wstring getChild(const std::wstring& path, const std::wstring& name);

    int getNumChildren(const std::wstring& path);
    std::wstring getChildAt(const std::wstring& path, int n);
    // Every entry of the folder, as getChildAt would give them, from one listing: walking a
    // folder with getChildAt lists it again for every entry.
    std::vector<std::wstring> getChildren(const std::wstring& path);
    // Whether the path names an existing regular file (not a folder, FIFO or device).
    bool isRegularFile(const std::wstring& path);

    std::wstring getAppDataDirectory();
    std::wstring getHomeDirectory();
    std::wstring getExecutableDirectory();
    std::vector<std::wstring> getFontDirectories();
    std::wstring resolveFontPath(const std::wstring& fontName);
}

/*
 * Answers path questions in two ways: some functions only cut or join text at the separator,
 * others ask the system through POSIX calls. Wide strings are converted to narrow ones just before
 * a system call, and names coming back are widened again. Failure is reported as false, zero or an
 * empty result, never by an exception of its own. Font lookup sits on top of the rest, combining
 * the home and executable folders with a depth-limited search.
 */
#include "helper/FilePath.h"

#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string toNative(const std::wstring& path)
{
    std::string native;
    wstringToChar(path, native, true);
    return native;
}

std::wstring fromNative(const std::string& path)
{
    std::wstring wide;
    charToWstring(path, wide);
    return wide;
}

// An unset variable and one set to nothing both come back empty, so callers need a single test
// before falling back.
std::wstring environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? fromNative(value) : std::wstring();
}

// Entries of a folder in the order the system lists them, without "." and "..".
std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> entries;
    DIR* dir = opendir(path.c_str());
    // A folder that cannot be opened looks the same to callers as an empty one.
    if (!dir)
        return entries;
    while (const dirent* entry = readdir(dir))
    {
        // Following these two would make findBelow search the same folder again and climb out into
        // its parent.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The name is copied because the next readdir may overwrite the entry.
        entries.emplace_back(entry->d_name);
    }
    closedir(dir);
    return entries;
}

// Looks for a file of this name in the folder and, a few levels deep, below it: system font
// folders keep their files in sub-folders per family.
std::wstring findBelow(const std::wstring& folder, const std::wstring& fileName, int depth)
{
    const std::wstring direct = FilePath::getChild(folder, fileName);
    // stat follows symbolic links, so linked files and folders count like real ones; the depth
    // limit is what ends a loop of links.
    struct stat info;
    if (stat(toNative(direct).c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return direct;
    // With depth 4 a file is still found in fonts/a/b/c/d, but not one folder further down.
    if (depth <= 0)
        return std::wstring();
    // The folder's own file has already been ruled out, so a shallow match beats those beneath it.
    // Among sub-folders the first branch with a match wins, in the system's listing order.
    for (const std::string& entry : listFolder(toNative(folder)))
    {
        const std::wstring child = FilePath::getChild(folder, fromNative(entry));
        if (stat(toNative(child).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        {
            const std::wstring found = findBelow(child, fileName, depth - 1);
            if (!found.empty())
                return found;
        }
    }
    return std::wstring();
}
}

namespace FilePath
{
const wchar_t separator = L'/';

bool isDirectory(const std::wstring& path)
{
    if (path.empty())
        return false;
    struct stat info;
    if (stat(toNative(path).c_str(), &info) != 0)
    {
        // Unlike exists, a failed query is logged here, so exists is the quieter test for a path
        // that may be missing.
        DEBUG_LOG("FilePath::isDirectory() error: " << std::strerror(errno));
        return false;
    }
    return S_ISDIR(info.st_mode);
}

bool exists(const std::wstring& path)
{
    if (path.empty())
        return false;
    struct stat info;
    return stat(toNative(path).c_str(), &info) == 0;
}

bool createDirectory(const std::wstring& path)
{
    // Makes one level only: the parent must exist, and a folder that is already there gives false.
    // The process's umask reduces the 0777.
    const std::string native = toNative(path);
    return !native.empty() && mkdir(native.c_str(), 0777) == 0;
}

std::wstring getParent(const std::wstring& path)
{
    // "/a/b" gives "/a", "/a" gives an empty string, and a path without a separator is returned
    // whole.
    const size_t last = path.rfind(separator);
    return last == std::wstring::npos ? path : path.substr(0, last);
}

std::wstring getFileName(const std::wstring& path)
{
    // A path ending in a separator has an empty file name.
    const size_t last = path.rfind(separator);
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring getFileNameWithoutExtension(const std::wstring& path)
{
    const std::wstring name = getFileName(path);
    // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty string.
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring getExtension(const std::wstring& path)
{
    if (path.empty())
        return std::wstring();
    // An existing folder has no extension even with a dot in its name; a path that does not exist
    // is judged by its text alone.
    struct stat info;
    if (stat(toNative(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return std::wstring();
    const size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? path : path.substr(dot + 1);
}

std::wstring getChild(const std::wstring& path, const std::wstring& name)
{
    // Nothing is normalised: a path already ending in the separator gets a second one, and an
    // empty path gives a name at the root.
    return path + separator + name;
}

int getNumChildren(const std::wstring& path)
{
    if (path.empty())
        return 0;
    return static_cast<int>(listFolder(toNative(path)).size());
}

std::wstring getChildAt(const std::wstring& path, int n)
{
    if (path.empty() || n < 0)
        return std::wstring();
    // The folder is listed afresh on each call, so an index keeps its meaning only while the
    // entries do not change.
    const std::vector<std::string> entries = listFolder(toNative(path));
    if (static_cast<size_t>(n) >= entries.size())
        return std::wstring();
    return getChild(path, fromNative(entries[static_cast<size_t>(n)]));
}

std::vector<std::wstring> getChildren(const std::wstring& path)
{
    std::vector<std::wstring> children;
    if (path.empty())
        return children;
    for (const std::string& entry : listFolder(toNative(path)))
        children.push_back(getChild(path, fromNative(entry)));
    return children;
}

bool isRegularFile(const std::wstring& path)
{
    struct stat info;
    return !path.empty() && stat(toNative(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::wstring getAppDataDirectory()
{
    std::wstring folder = environmentValue("XDG_CONFIG_HOME");
    if (folder.empty())
    {
        const std::wstring home = getHomeDirectory();
        if (home.empty())
            return std::wstring();
        folder = getChild(home, L".config");
    }
    // Windows always has this folder; a fresh Linux account may not. It is made (private to the
    // user, as the XDG rules ask) so that the files of a game's folder inside it can be written.
    const std::string native = toNative(folder);
    // mkdir makes only the last level and its result is not checked, so the returned path may
    // still not exist.
    if (!native.empty() && !exists(folder))
        mkdir(native.c_str(), 0700);
    return folder;
}

std::wstring getHomeDirectory()
{
    const std::wstring home = environmentValue("HOME");
    if (!home.empty())
        return home;
    // The account database is asked only when HOME is unset or empty.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return fromNative(entry->pw_dir);
    return std::wstring();
}

std::wstring getExecutableDirectory()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; -1 means
    // failure. "/opt/game/run" then gives "/opt/game".
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::wstring();
    const std::wstring executable = fromNative(std::string(path, static_cast<size_t>(length)));
    const size_t last = executable.rfind(separator);
    return last == std::wstring::npos ? std::wstring() : executable.substr(0, last);
}

std::vector<std::wstring> getFontDirectories()
{
    // The order is the search order: a font in the user's own folder wins over a system one of the
    // same name.
    std::vector<std::wstring> folders;
    const std::wstring home = getHomeDirectory();
    if (!home.empty())
        folders.push_back(getChild(getChild(getChild(home, L".local"), L"share"), L"fonts"));
    folders.push_back(L"/usr/local/share/fonts");
    folders.push_back(L"/usr/share/fonts");
    return folders;
}

std::wstring resolveFontPath(const std::wstring& fontName)
{
    const std::wstring besideExecutable = getChild(getExecutableDirectory(), L"fonts");
    // The extension is the outer loop, so a .ttf anywhere, even beside the executable, is
    // preferred to an .otf in the user's folder. fontName must come without its extension.
    for (const wchar_t* extension : {L".ttf", L".otf"})
    {
        const std::wstring fileName = fontName + extension;
        for (const std::wstring& folder : getFontDirectories())
        {
            const std::wstring found = findBelow(folder, fileName, 4);
            if (!found.empty())
                return found;
        }
        // Beside the executable only the fonts folder itself is checked, not its sub-folders.
        const std::wstring path = getChild(besideExecutable, fileName);
        if (exists(path))
            return path;
    }
    return std::wstring();
}
}

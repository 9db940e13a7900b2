/*
 * Gives tests private folders, whole-file reads and writes, and a view of the debug log from a
 * chosen moment on. The environment and the log switch belong to the whole process, so objects
 * that change them should be nested and not overlap.
 */
#include "TestSupport.h"

#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace TestSupport
{
TempFolder::TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X in place, hence the string of its own.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder = pattern;
}

TempFolder::~TempFolder()
{
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

std::wstring TempFolder::widePath() const
{
    std::wstring wide;
    charToWstring(folder, wide);
    return wide;
}

TempConfigHome::TempConfigHome()
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    previous = old ? old : "";
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
}

TempConfigHome::~TempConfigHome()
{
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

namespace
{
std::string logPath()
{
    std::string path;
    wstringToChar(DebugFile::instance().getFilePath(), path, true);
    return path;
}
}

LogCapture::LogCapture()
{
    wasEnabled = DebugFile::instance().isEnabled();
    DebugFile::instance().setEnabled(true);
    start = readFile(logPath()).size();
}

LogCapture::~LogCapture()
{
    DebugFile::instance().setEnabled(wasEnabled);
}

std::string LogCapture::text() const
{
    const std::string all = readFile(logPath());
    // With start at 100 and a log of 130 bytes this gives the last 30. The size check matters
    // because substr throws when start lies past the end.
    return all.size() > start ? all.substr(start) : std::string();
}
}

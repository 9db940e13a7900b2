/*
 * Points HOME at a fresh temporary folder, turns the debug log on, and reads back whatever was
 * logged past a remembered byte offset. enable() stores the folder that tempDirectory() and
 * cleanUp() later use, so it comes first.
 */
#include "TestLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

namespace
{
    std::string& homeFolder()
    {
        static std::string folder;
        return folder;
    }

    std::string logPath()
    {
        std::string path;
        wstringToChar(DebugFile::instance().getFilePath(), path, true);
        return path;
    }

    long long logSize()
    {
        std::ifstream file(logPath(), std::ios::binary | std::ios::ate);
        // Opening at the end makes tellg() the size; a log not yet created counts as 0.
        return file ? static_cast<long long>(file.tellg()) : 0;
    }
}

void TestLog::enable()
{
    char pattern[] = "/tmp/drawing_tests_XXXXXX";
    // mkdtemp overwrites the X's in place, hence a writable array.
    const char* folder = mkdtemp(pattern);
    homeFolder() = folder ? folder : "/tmp";
    setenv("HOME", homeFolder().c_str(), 1);
    DebugFile::instance().setEnabled(true);
}

void TestLog::cleanUp()
{
    DebugFile::instance().setEnabled(false);
    std::error_code ignored;
    // Spares the plain /tmp fallback from deletion.
    if (homeFolder().rfind("/tmp/drawing_tests_", 0) == 0)
        std::filesystem::remove_all(homeFolder(), ignored);
}

std::string TestLog::tempDirectory()
{
    return homeFolder();
}

TestLog::TestLog() : mark(logSize())
{
}

std::string TestLog::since() const
{
    std::ifstream file(logPath(), std::ios::binary);
    file.seekg(mark);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

#include "helper/DebugFile.h"

#include "helper/FilePath.h"

#include <ctime>

DebugFile::Buffer& DebugFile::Buffer::operator<<(const std::string& text)
{
    std::wstring wide;
    charToWstring(text, wide);
    stream << wide;
    return *this;
}

DebugFile::Buffer& DebugFile::Buffer::operator<<(const char* text)
{
    return *this << std::string(text ? text : "");
}

DebugFile& DebugFile::instance()
{
    static DebugFile debugFile;
    return debugFile;
}

DebugFile::DebugFile()
    : file(FilePath::getChild(FilePath::getHomeDirectory(),
                              L"DrebbDebugFile-" + std::to_wstring(static_cast<long long>(std::time(nullptr))) +
                                  L".txt"))
{
}

void DebugFile::flush()
{
    // Opening the file may itself log (a missing folder, a failed open); those messages land in
    // the buffer while the outer write is in progress and are written, or dropped, right after.
    if (writing)
        return;
    writing = true;
    std::wstring text = buffer.str();
    buffer.clear();
    while (!text.empty())
    {
        if (enabled && !file.hasFailed())
            file.write(text, true);
        text = buffer.str();
        buffer.clear();
    }
    writing = false;
}

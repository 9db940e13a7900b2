#pragma once

#include "helper/UTF8File.h"

#include <sstream>
#include <string>
#include <type_traits>

// The debug log. Main thread only: it has no lock (audio and network threads never log).
// Text is collected per statement and written and flushed at once while logging is enabled,
// so the file is complete up to the last message if the program dies; while disabled it is
// discarded.
class DebugFile
{
public:
    // Collects the parts of one log statement. Narrow text is taken as UTF-8.
    class Buffer
    {
    public:
        Buffer& operator<<(const std::string& text);
        Buffer& operator<<(const char* text);
        Buffer& operator<<(char c) { return *this << std::string(1, c); }
        Buffer& operator<<(const std::wstring& text) { stream << text; return *this; }
        Buffer& operator<<(const wchar_t* text) { stream << (text ? text : L""); return *this; }
        Buffer& operator<<(wchar_t c) { stream << c; return *this; }
        Buffer& operator<<(bool b) { stream << (b ? 1 : 0); return *this; }
        template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
        Buffer& operator<<(T value) { stream << value; return *this; }
        Buffer& operator<<(const void* pointer) { stream << pointer; return *this; }

        std::wstring str() const { return stream.str(); }
        void clear() { stream.str(std::wstring()); stream.clear(); }

    private:
        std::wostringstream stream;
    };

    static DebugFile& instance();

    void flush();
    void setEnabled(bool enable) { enabled = enable; }
    bool isEnabled() const { return enabled; }
    const std::wstring& getFilePath() const { return file.getFilePath(); }

    Buffer buffer;

private:
    DebugFile();

    UTF8File file;
    bool enabled = false;
    bool writing = false;
};

#define DEBUG_LOG(parts)                                                                          \
    do                                                                                            \
    {                                                                                             \
        DebugFile& debugFile_ = DebugFile::instance();                                            \
        debugFile_.buffer << parts << L"\n\t\t\t\t\t\t\t\t\t\t(" << __FILE__ << L"  line:"          \
                          << __LINE__ << L")\n\n";                                                \
        debugFile_.flush();                                                                       \
    } while (false)

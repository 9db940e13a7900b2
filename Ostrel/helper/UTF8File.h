#pragma once

#include <fstream>
#include <string>

// UTF-8 conversions shared by the whole library. Text is kept as wide strings inside the
// program and as UTF-8 in files and at the operating system's edges.
void wstringToChar(const std::wstring& wide, std::string& out, bool quiet = false);
void charToWstring(const std::string& narrow, std::wstring& out);

// A text file stored as UTF-8 with a byte-order mark; opened lazily for reading (first readLine)
// or writing (first write). Used by one thread at a time.
class UTF8File
{
public:
    // Longest line readLine accepts, in bytes; a longer one fails the stream.
    static constexpr int maxLineBytes = 16383;

    UTF8File() = default;
    explicit UTF8File(const std::wstring& path);
    ~UTF8File();

    UTF8File(const UTF8File&) = delete;
    UTF8File& operator=(const UTF8File&) = delete;

    void setFilePath(const std::wstring& path);
    const std::wstring& getFilePath() const { return filePath; }

    void write(const std::wstring& text, bool flushNow = false);

    // Reads the next line into out (without its line end). Returns true once the end of the file
    // has been reached, or when the file cannot be read any further.
    bool readLine(std::wstring& out);

    bool hasFailed() const { return failed; }

private:
    void initStream(bool forReading);
    void checkParentDir();

    std::wstring filePath;
    std::fstream stream;
    bool failed = false;
};

#pragma once

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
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
    // Longest line readLine accepts, in bytes (without its line end); a longer one is skipped.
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
    // has been reached, or when the file cannot be read any further. A line longer than
    // maxLineBytes is skipped with a log line and the next one is read instead. Only regular
    // files are read: anything else (a FIFO would block the reader) fails like a missing file.
    bool readLine(std::wstring& out);

    // Calls handle with every line of the file, in order: the last one too when it has no line
    // end, but not the empty remainder after a final line end.
    void forEachLine(const std::function<void(const std::wstring& line)>& handle);

    // The settings files' reading: every line split at its first space into a key and the rest;
    // a line without a space gives the whole line as both.
    void forEachKeyValue(const std::function<void(const std::wstring& key, const std::wstring& value)>& handle);

    // Writes text (after the byte-order mark) as a new file, but only if there is still no file
    // at the path: it goes to a temporary file beside it first, which is then linked into place
    // without replacing anything, so a file that appeared meanwhile is kept and a reader never
    // sees half a file. Returns whether the file was written.
    bool writeIfAbsent(const std::wstring& text);

    bool hasFailed() const { return failed; }

private:
    void initStream(bool forReading);
    void checkParentDir();

    struct FileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::wstring filePath;
    std::fstream stream;  // for writing
    std::unique_ptr<std::FILE, FileCloser> reader;
    bool failed = false;
};

/*
 * Checks what UTF8File puts on disk, what it reads back and how the string conversions treat odd
 * input. Bytes are prepared and inspected with the plain helpers writeFile and readFile, so
 * writing and reading are each held to exact bytes and not just to each other. Where a message is
 * expected, a LogCapture is made before the call that logs it.
 */
#include "TestSupport.h"

#include "helper/UTF8File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using namespace TestSupport;

namespace
{
// Reads a file the way the readers of settings and pitch files do.
std::vector<std::wstring> readLines(const std::wstring& path)
{
    UTF8File file(path);
    std::vector<std::wstring> lines;
    file.forEachLine([&lines](const std::wstring& line) { lines.push_back(line); });
    return lines;
}

std::wstring wide(const std::string& narrow)
{
    std::wstring out;
    charToWstring(narrow, out);
    return out;
}
}

TEST(UTF8File, WritesTheMarkAndUtf8AndCreatesTheParentFolder)
{
    TempFolder folder;
    const std::string path = folder.file("Blimmer/config.txt");
    {
        UTF8File file(wide(path));
        file.write(L"-lp 7000\n\u00e9\u4e2d\U0001F600\n", true);
        EXPECT_FALSE(file.hasFailed());
    }
    // The three characters after the first line take two, three and four bytes in UTF-8. The mark
    // EF BB BF is in the file but must not show up in the lines read.
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF-lp 7000\n\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\n");
    EXPECT_EQ(readLines(wide(path)), (std::vector<std::wstring>{L"-lp 7000", L"\u00e9\u4e2d\U0001F600"}));
}

TEST(UTF8File, WritingDiscardsThePreviousContent)
{
    TempFolder folder;
    const std::string path = folder.file("f.txt");
    // Longer than the new text, so that a writer which only overwrote the start would leave a tail
    // to be seen.
    writeFile(path, "old content that is longer\n");
    UTF8File file(wide(path));
    file.write(L"new\n", true);
    // The writer still exists here, so the bytes must have reached the file by the time write()
    // returned.
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFnew\n");
}

TEST(UTF8File, ReadingRules)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::wstring> lines;
    };
    // The literal of the mark is split from the text because the hex escape would otherwise
    // swallow the following 'a'. Two bytes of a mark are not a mark: they count as content, and
    // each becomes one U+FFFD before the x.
    const std::vector<Case> cases = {
        {"with mark", "\xEF\xBB\xBF" "a b\nc\n", {L"a b", L"c"}},
        {"without mark, read from the first byte", "\xEF\xBB" "x\ny\n", {L"\uFFFD\uFFFDx", L"y"}},
        {"plain", "a b\nc\n", {L"a b", L"c"}},
        {"CR LF", "a b\r\nc\r\n", {L"a b", L"c"}},
        {"last line without newline counts", "a\nb", {L"a", L"b"}},
        {"last line with CR only", "a\r\nb\r", {L"a", L"b"}},
        {"empty file", "", {}},
        {"mark only", "\xEF\xBB\xBF", {}},
        {"empty lines kept", "\n\nz\n", {L"", L"", L"z"}},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        const std::string path = folder.file("read.txt");
        // Each case reuses the same path; writeFile truncates, so nothing of the case before is
        // left.
        writeFile(path, c.bytes);
        EXPECT_EQ(readLines(wide(path)), c.lines) << c.name;
    }
}

TEST(UTF8File, LineLimit)
{
    TempFolder folder;
    const std::string path = folder.file("long.txt");
    const std::string limit(UTF8File::maxLineBytes, 'a');
    // Exactly the limit is fine (with a CR LF end too); a longer line is skipped with a log line
    // and the reading goes on, also when the long line is the last.
    writeFile(path, "first\n" + limit + "\n" + limit + "\r\n" + std::string(UTF8File::maxLineBytes + 1, 'b') +
                        "\nafter\n" + std::string(100000, 'c') + "\nmore\n" + std::string(20000, 'd'));
    LogCapture capture;
    const std::vector<std::wstring> lines = readLines(wide(path));
    const std::wstring wideLimit(UTF8File::maxLineBytes, L'a');
    // Of the eight lines written, those of 16384, 100000 and 20000 bytes are missing and the other
    // five keep their order.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"first", wideLimit, wideLimit, L"after", L"more"}));
    // The limit is spelled out in this text, so a change of maxLineBytes must be made here too.
    EXPECT_TRUE(capture.contains("UTF8File: Skipped a line longer than 16383 bytes in " + path));
}

TEST(UTF8File, OnlyRegularFilesAreRead)
{
    // A FIFO would make the reader wait for a writer for ever.
    TempFolder folder;
    const std::string path = folder.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    LogCapture capture;
    UTF8File file(wide(path));
    std::wstring line = L"unchanged";
    // The result is true although nothing was read, so only hasFailed() tells this from success.
    // The old text in line is cleared.
    EXPECT_TRUE(file.readLine(line));
    EXPECT_EQ(line, L"");
    EXPECT_TRUE(file.hasFailed());
    EXPECT_TRUE(capture.contains("UTF8File: Not a regular file: " + path));
}

TEST(UTF8File, WriteIfAbsentNeverReplacesAFile)
{
    TempFolder folder;
    const std::string path = folder.file("sub/new.txt");
    UTF8File first(wide(path));
    EXPECT_TRUE(first.writeIfAbsent(L"one \u00e9\n"));
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFone \xC3\xA9\n");

    // A second object, so the refusal has to come from the file on disk and not from anything the
    // first one remembers.
    UTF8File second(wide(path));
    EXPECT_FALSE(second.writeIfAbsent(L"two\n"));
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFone \xC3\xA9\n");
}

TEST(UTF8File, MissingFileAndEmptyPathFailWithTheirMessages)
{
    TempFolder folder;
    LogCapture capture;
    std::wstring line = L"unchanged";
    UTF8File missing(wide(folder.file("nothing.txt")));
    EXPECT_TRUE(missing.readLine(line));
    EXPECT_TRUE(missing.hasFailed());
    EXPECT_TRUE(capture.contains("UTF8File: Could not open file: " + folder.file("nothing.txt")));

    // Without a path write() still returns normally; the failure shows only in hasFailed() and the
    // log.
    UTF8File empty;
    empty.write(L"x", true);
    EXPECT_TRUE(empty.hasFailed());
    EXPECT_TRUE(capture.contains("UTF8File: initStream(), filePath is empty"));
}

TEST(UTF8File, SetFilePathWarnsWhenAPathIsSet)
{
    LogCapture capture;
    UTF8File file;
    file.setFilePath(L"/tmp/a");
    EXPECT_FALSE(capture.contains("filePath is not empty"));
    // The warning does not stop the change: the new path is in force afterwards.
    file.setFilePath(L"/tmp/b");
    EXPECT_TRUE(capture.contains("UTF8File::setFilePath(): filePath is not empty. Are you sure you haven't "
                                 "already started writing to a file?"));
    EXPECT_EQ(file.getFilePath(), L"/tmp/b");
}

TEST(UTF8File, Conversions)
{
    // Empty input is treated differently in the two directions: wstringToChar leaves the output as
    // it was and logs, while charToWstring clears it.
    std::string narrow = "kept";
    LogCapture capture;
    wstringToChar(L"", narrow);
    EXPECT_EQ(narrow, "kept");
    EXPECT_TRUE(capture.contains("UTF8File: wstringToChar(); string is empty"));

    wstringToChar(L"\u00e9\U0001F600", narrow);
    EXPECT_EQ(narrow, "\xC3\xA9\xF0\x9F\x98\x80");

    std::wstring out = L"old";
    charToWstring("", out);
    EXPECT_EQ(out, L"");
    // Bytes that are not UTF-8 become U+FFFD instead of vanishing.
    charToWstring("a\xFF" "b\xC3", out);
    // FF can never occur in UTF-8, and C3 at the end lacks its second byte; each gives one
    // replacement.
    EXPECT_EQ(out, L"a\uFFFDb\uFFFD");
    // Overlong encodings and surrogates are rejected.
    charToWstring("\xC0\xAF\xED\xA0\x80", out);
    // Every byte is replaced singly: two of the overlong slash and three of the surrogate D800
    // make five.
    EXPECT_EQ(out, std::wstring(5, L'\uFFFD'));
}

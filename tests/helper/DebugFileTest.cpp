#include "TestSupport.h"

#include "helper/DebugFile.h"
#include "helper/FilePath.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
std::string debugFilePath()
{
    std::string path;
    wstringToChar(DebugFile::instance().getFilePath(), path, true);
    return path;
}
}

TEST(DebugFile, FileIsNamedAfterTheStartTimeInTheHomeFolder)
{
    const std::wstring path = DebugFile::instance().getFilePath();
    EXPECT_EQ(FilePath::getParent(path), FilePath::getHomeDirectory());
    const std::wstring name = FilePath::getFileName(path);
    ASSERT_EQ(name.rfind(L"DrebbDebugFile-", 0), 0u);
    ASSERT_GT(name.size(), 19u);
    EXPECT_EQ(name.substr(name.size() - 4), L".txt");
    const std::wstring seconds = name.substr(15, name.size() - 19);
    EXPECT_EQ(seconds.find_first_not_of(L"0123456789"), std::wstring::npos) << "name: " << name.c_str();
}

// The file is only created by the first message after logging was enabled; messages before are
// dropped, and the entry format is exact.
TEST(DebugFile, WritesOnlyWhileEnabledInTheEntryFormat)
{
    DEBUG_LOG("SDL2.0Main: App started.");
    EXPECT_FALSE(fileExists(debugFilePath()));

    DebugFile::instance().setEnabled(true);
    const std::string wide = "\xC3\xA9";  // é, given as UTF-8 narrow text
    const int line = __LINE__ + 1;
    DEBUG_LOG("Test: " << 42 << L" wide " << 2.5f << " " << wide << ' ' << -7L);
    DebugFile::instance().setEnabled(false);
    DEBUG_LOG("Test: not written");

    const std::string expected = std::string("\xEF\xBB\xBF") + "Test: 42 wide 2.5 \xC3\xA9 -7\n" +
                                 std::string(10, '\t') + "(tests/helper/DebugFileTest.cpp  line:" +
                                 std::to_string(line) + ")\n\n";
    EXPECT_EQ(readFile(debugFilePath()), expected);
}

TEST(DebugFile, AnUnwritableFileIsDroppedQuietly)
{
    // The home folder is gone, so the file's folder is created again; its parent is missing too,
    // so that fails and the log is discarded from then on.
    TempFolder folder;
    const std::string home = folder.file("missing/home");
    const char* previousHome = std::getenv("HOME");
    const std::string saved = previousHome ? previousHome : "";
    setenv("HOME", home.c_str(), 1);
    UTF8File file(FilePath::getChild(FilePath::getHomeDirectory(), L"log.txt"));
    setenv("HOME", saved.c_str(), 1);

    LogCapture capture;
    file.write(L"text", true);
    EXPECT_TRUE(file.hasFailed());
    EXPECT_FALSE(fileExists(home));
    EXPECT_TRUE(capture.contains("UTF8File: !filePath.getParent().exists()"));
    EXPECT_TRUE(capture.contains("UTF8File: checkParentDir() could not create parent dir: " + home));
    EXPECT_TRUE(capture.contains("UTF8File: Could not open file: " + home + "/log.txt"));
}

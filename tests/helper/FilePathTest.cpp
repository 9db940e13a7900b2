/*
 * Checks the path helpers in three ways: as pure string operations, against real files and
 * folders, and against the environment variables that decide where user folders lie. Cases that
 * touch the disk build their own tree in a TempFolder, and those that depend on HOME or
 * XDG_CONFIG_HOME swap the value for one scope through ScopedEnv. The font test also writes beside
 * the test executable, so it removes those files itself.
 */
#include "TestSupport.h"

#include "helper/FilePath.h"
#include "helper/UTF8File.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace TestSupport;

namespace
{
std::wstring wide(const std::string& narrow)
{
    std::wstring out;
    charToWstring(narrow, out);
    return out;
}

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    // A null value removes the variable, while "" leaves it set but empty; the tests need both.
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once the environment changes.
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        const char* old = std::getenv(name);
        hadValue = old != nullptr;
        previous = old ? old : "";
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again, not left as an empty string. Locals are
    // destroyed in reverse order, so a ScopedEnv declared after its TempFolder restores the
    // variable before that folder object goes.
    ~ScopedEnv()
    {
        if (hadValue)
            setenv(name, previous.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the string literals passed here do.
    const char* name;
    std::string previous;
    bool hadValue = false;
};
}

TEST(FilePath, NameOperations)
{
    struct Case
    {
        std::wstring path, parent, fileName, withoutExtension;
    };
    // The edge cases are the point: without a slash the parent is the path itself, while "/top"
    // has an empty parent. Only the last dot splits off an extension, so "b.c.d" leaves "b.c", and
    // ".hidden", whose one dot comes first, leaves nothing.
    const Case cases[] = {
        {L"/a/b/sound.ogg", L"/a/b", L"sound.ogg", L"sound"},
        {L"/a/b.c.d", L"/a", L"b.c.d", L"b.c"},
        {L"name", L"name", L"name", L"name"},
        {L"dir/.hidden", L"dir", L".hidden", L""},
        {L"/top", L"", L"top", L"top"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FilePath::getParent(c.path), c.parent) << c.path.c_str();
        EXPECT_EQ(FilePath::getFileName(c.path), c.fileName) << c.path.c_str();
        EXPECT_EQ(FilePath::getFileNameWithoutExtension(c.path), c.withoutExtension) << c.path.c_str();
    }
    EXPECT_EQ(FilePath::getChild(L"/a", L"b"), L"/a/b");
}

TEST(FilePath, Extension)
{
    TempFolder folder;
    // The folder has to exist on disk: its name looks like a file with extension "d", and the last
    // check expects an empty result because it is a directory.
    mkdir(folder.file("folder.d").c_str(), 0700);
    EXPECT_EQ(FilePath::getExtension(L"/x/y/sound.ogg"), L"ogg");
    // With no dot to split at, the whole path comes back, not an empty string, so callers can't
    // test for emptiness to detect a missing extension.
    EXPECT_EQ(FilePath::getExtension(L"/x/y/noextension"), L"/x/y/noextension");
    EXPECT_EQ(FilePath::getExtension(L""), L"");
    EXPECT_EQ(FilePath::getExtension(wide(folder.file("folder.d"))), L"");
}

TEST(FilePath, FoldersAndChildren)
{
    TempFolder folder;
    const std::wstring root = folder.widePath();
    const std::wstring empty = FilePath::getChild(root, L"empty");
    const std::wstring full = FilePath::getChild(root, L"full");
    EXPECT_TRUE(FilePath::createDirectory(empty));
    // False also means the folder was already there, not only that creation failed.
    EXPECT_FALSE(FilePath::createDirectory(empty));
    EXPECT_TRUE(FilePath::createDirectory(full));
    EXPECT_FALSE(FilePath::createDirectory(FilePath::getChild(root, L"a/b")));  // one level only
    writeFile(folder.file("full/one.png"), "1");
    writeFile(folder.file("full/two.png"), "2");
    EXPECT_TRUE(FilePath::createDirectory(FilePath::getChild(full, L"sub")));

    EXPECT_TRUE(FilePath::isDirectory(full));
    EXPECT_FALSE(FilePath::isDirectory(FilePath::getChild(full, L"one.png")));
    EXPECT_FALSE(FilePath::isDirectory(L""));
    EXPECT_TRUE(FilePath::exists(FilePath::getChild(full, L"one.png")));
    EXPECT_FALSE(FilePath::exists(L""));

    EXPECT_EQ(FilePath::getNumChildren(empty), 0);
    EXPECT_EQ(FilePath::getNumChildren(FilePath::getChild(full, L"one.png")), 0);
    EXPECT_EQ(FilePath::getNumChildren(FilePath::getChild(root, L"missing")), 0);
    EXPECT_EQ(FilePath::getNumChildren(L""), 0);
    // An assertion that stops the test, since the loops below rely on exactly three entries:
    // one.png, two.png and sub.
    ASSERT_EQ(FilePath::getNumChildren(full), 3);

    std::vector<std::wstring> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(FilePath::getChildAt(full, i));
    // Directory listings come in no guaranteed order, so the names are sorted before comparing.
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::wstring>{FilePath::getChild(full, L"one.png"),
                                                   FilePath::getChild(full, L"sub"),
                                                   FilePath::getChild(full, L"two.png")}));
    // Valid indexes are 0 to 2, so 3 is the first one past the end and gives an empty path.
    EXPECT_EQ(FilePath::getChildAt(full, 3), L"");
    EXPECT_EQ(FilePath::getChildAt(empty, 0), L"");

    // The whole listing at once, in the same order as getChildAt.
    std::vector<std::wstring> inOrder;
    // Collected again without sorting, because here the order itself is compared.
    for (int i = 0; i < 3; ++i)
        inOrder.push_back(FilePath::getChildAt(full, i));
    EXPECT_EQ(FilePath::getChildren(full), inOrder);
    EXPECT_TRUE(FilePath::getChildren(empty).empty());
    EXPECT_TRUE(FilePath::getChildren(L"").empty());

    EXPECT_TRUE(FilePath::isRegularFile(FilePath::getChild(full, L"one.png")));
    EXPECT_FALSE(FilePath::isRegularFile(FilePath::getChild(full, L"sub")));
    EXPECT_FALSE(FilePath::isRegularFile(FilePath::getChild(root, L"missing")));
    // A FIFO exists and is not a directory, so it tells a real regular-file check from a mere
    // "exists and is no folder". Creation must succeed, or the next line would pass just because
    // the path is missing.
    ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(FilePath::isRegularFile(FilePath::getChild(root, L"fifo")));
}

TEST(FilePath, IsDirectoryLogsTheSystemError)
{
    TempFolder folder;
    LogCapture capture;
    EXPECT_FALSE(FilePath::isDirectory(wide(folder.file("missing"))));
    // The tail is the system's own text for ENOENT, so this expects untranslated English messages.
    EXPECT_TRUE(capture.contains("FilePath::isDirectory() error: No such file or directory"));
}

TEST(FilePath, UserFolders)
{
    TempFolder root;
    {
        ScopedEnv config("XDG_CONFIG_HOME", root.path().c_str());
        EXPECT_EQ(FilePath::getAppDataDirectory(), root.widePath());
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "");  // empty counts as unset
        ScopedEnv home("HOME", root.path().c_str());
        EXPECT_EQ(FilePath::getAppDataDirectory(), root.widePath() + L"/.config");
        EXPECT_EQ(FilePath::getHomeDirectory(), root.widePath());
    }
    {
        // A missing settings folder is made, so that the game's folder can be created inside it.
        TempFolder home;
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv homeEnv("HOME", home.path().c_str());
        EXPECT_EQ(FilePath::getAppDataDirectory(), wide(home.file(".config")));
        // Holds only because the getAppDataDirectory() call just above made the folder; keep that
        // order.
        EXPECT_TRUE(FilePath::isDirectory(wide(home.file(".config"))));
    }
    {
        // Without HOME the password database answers.
        ScopedEnv home("HOME", nullptr);
        // The actual folder depends on the account running the tests, so only a non-empty answer
        // is checked.
        EXPECT_FALSE(FilePath::getHomeDirectory().empty());
    }
}

TEST(FilePath, ExecutableDirectoryAndFonts)
{
    const std::wstring executableFolder = FilePath::getExecutableDirectory();
    ASSERT_FALSE(executableFolder.empty());
    EXPECT_TRUE(FilePath::isDirectory(executableFolder));

    // A font in the "fonts" folder beside the executable is always found; .ttf before .otf.
    const std::wstring fonts = FilePath::getChild(executableFolder, L"fonts");
    // The result is ignored because the folder may remain from an earlier run, which
    // createDirectory reports as false.
    FilePath::createDirectory(fonts);
    // The process id keeps test processes running at the same time from sharing or deleting each
    // other's font files.
    const std::wstring name = L"OstrelTestFont" + std::to_wstring(getpid());
    std::string otf, ttf;
    wstringToChar(FilePath::getChild(fonts, name + L".otf"), otf);
    wstringToChar(FilePath::getChild(fonts, name + L".ttf"), ttf);
    // The .otf is written alone first, to show that it is found at all; once the .ttf joins it,
    // the answer must switch.
    writeFile(otf, "font");
    EXPECT_EQ(FilePath::resolveFontPath(name), FilePath::getChild(fonts, name + L".otf"));
    writeFile(ttf, "font");
    EXPECT_EQ(FilePath::resolveFontPath(name), FilePath::getChild(fonts, name + L".ttf"));
    std::remove(otf.c_str());
    std::remove(ttf.c_str());
    EXPECT_EQ(FilePath::resolveFontPath(name), L"");

    // Fonts in the user's font folder are found below it too.
    TempFolder home;
    ScopedEnv homeEnv("HOME", home.path().c_str());
    // Several levels are missing under the new home, and FilePath::createDirectory makes just one,
    // so the standard library builds the chain.
    std::filesystem::create_directories(home.file(".local/share/fonts/family"));
    writeFile(home.file(".local/share/fonts/family/" + std::string("UserFont.otf")), "font");
    EXPECT_EQ(FilePath::resolveFontPath(L"UserFont"), wide(home.file(".local/share/fonts/family/UserFont.otf")));
}

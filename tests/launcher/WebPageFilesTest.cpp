// The page the bay serves is the one in launcher/web/, byte for byte, and nothing else can be named.
#include "web/WebPageFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// The lookup takes the request path as it stands, and "/" is a second name for index.html.
TEST (WebPageFiles, AreThePageFilesByteForByte)
{
    // The folder is read when the test runs, so the comparison is with the files as they are on
    // disk then.
    const juce::File folder (LAUNCHER_WEB_DIR);
    struct Case
    {
        const char* path;
        const char* file;
        const char* type;
    };
    const Case cases[] = {
        { "/", "index.html", "text/html; charset=utf-8" },
        { "/index.html", "index.html", "text/html; charset=utf-8" },
        { "/app.js", "app.js", "text/javascript; charset=utf-8" },
        { "/app.css", "app.css", "text/css; charset=utf-8" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto* file = WebPageFiles::find (c.path);
        ASSERT_NE (file, nullptr);
        juce::MemoryBlock expected;
        ASSERT_TRUE (folder.getChildFile (c.file).loadFileAsData (expected));
        // The view is built from pointer and size, so a zero byte in a file does not end the
        // comparison early.
        EXPECT_EQ (file->bytes, std::string_view (static_cast<const char*> (expected.getData()), expected.getSize()));
        EXPECT_STREQ (file->contentType, c.type);
    }
    // Four paths stand for three files. A file added to the page changes this count and needs a
    // row above.
    EXPECT_EQ (WebPageFiles::count(), 3u);
}

TEST (WebPageFiles, NameNothingElse)
{
    // Near misses of real names: the match is exact, so a trailing slash, another case or a query
    // string is enough to miss.
    for (const char* path : { "", "/app.js/", "app.js", "/../app.js", "/APP.JS", "/index.html?x", "/patch.xml", "/EmbedPage.cmake" })
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (WebPageFiles::find (path), nullptr);
    }
}

#pragma once

#include <string>
#include <string_view>

/** The page's files, built into the program: a show network often has no internet, and the page
    loads nothing from anywhere but the bay. */
namespace WebPage
{
    struct File
    {
        std::string_view contentType;
        std::string_view body;
    };

    /** The file served at this path ("/", "/app.js", "/app.css"), or null. */
    const File* find (std::string_view path);
}

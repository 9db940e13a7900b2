#pragma once

#include <cstddef>
#include <string_view>

/** The patch bay's page (index.html, app.js, app.css), built into the program: the web server
    answers its GET requests from here, so the page works on a machine with no files beside the
    program and loads nothing from elsewhere. */
namespace WebPageFiles
{
    struct File
    {
        /** The request path it answers, "/app.js". */
        const char* path;
        /** Its Content-Type. */
        const char* contentType;
        std::string_view bytes;
    };

    /** The file a request path names ("/" is "/index.html"), or null for none. The path is
        compared whole, so nothing outside these files can be named. */
    const File* find (std::string_view path);

    std::size_t count();
    const File& get (std::size_t index);
}

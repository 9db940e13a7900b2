# Writes the page's files into one C++ source as byte arrays, so that the program serves them
# without looking for them on disk. Run by the build (cmake -P) whenever one of them changes:
#   -DOUTPUT=WebPageFiles.cpp -DFILES="index.html;app.js;app.css" -DSOURCE_DIR=launcher/web
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")

set(arrays "")
set(entries "")
set(index 0)
foreach(name ${FILES})
    file(READ ${SOURCE_DIR}/${name} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    get_filename_component(extension ${name} LAST_EXT)
    string(SUBSTRING "${extension}" 1 -1 extension)
    set(type "${types_${extension}}")
    if(type STREQUAL "")
        message(FATAL_ERROR "No content type for the page's file ${name}")
    endif()
    string(APPEND arrays "    const unsigned char file${index}[] = {\n        ${bytes}0 };\n")
    string(APPEND entries "        { \"/${name}\", \"${type}\", { reinterpret_cast<const char*> (file${index}), ${size} } },\n")
    math(EXPR index "${index} + 1")
endforeach()

set(text "// Written by the build from launcher/web/ (EmbedPage.cmake); edit those files, not this one.
#include \"web/WebPageFiles.h\"

#include <iterator>

namespace
{
${arrays}
    const WebPageFiles::File files[] = {
${entries}    };
}

const WebPageFiles::File* WebPageFiles::find (std::string_view path)
{
    if (path == \"/\")
        path = \"/index.html\";
    for (const auto& file : files)
        if (path == file.path)
            return &file;
    return nullptr;
}

std::size_t WebPageFiles::count()
{
    return std::size (files);
}

const WebPageFiles::File& WebPageFiles::get (std::size_t index)
{
    return files[index];
}
")
# Rewritten only when it differs, so an unchanged page compiles nothing again.
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} before)
    if(before STREQUAL text)
        return()
    endif()
endif()
file(WRITE ${OUTPUT} "${text}")

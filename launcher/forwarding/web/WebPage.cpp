/*
 * Looks a path up in the built-in table and answers with an entry of a parallel list, built once
 * at the first call and kept until exit.
 */
#include "forwarding/web/WebPage.h"

#include "web/WebPageFiles.h"

#include <vector>

const WebPage::File* WebPage::find (std::string_view path)
{
    // The files of launcher/web/, which the build writes into the program.
    static const std::vector<File> files = []
    {
        std::vector<File> all;
        for (std::size_t i = 0; i < WebPageFiles::count(); ++i)
            all.push_back ({ WebPageFiles::get (i).contentType, WebPageFiles::get (i).bytes });
        return all;
    }();
    const auto* file = WebPageFiles::find (path);
    // The pointer's distance from entry 0 is the index, so both lists must keep the same order.
    return file != nullptr ? &files[static_cast<std::size_t> (file - &WebPageFiles::get (0))] : nullptr;
}

// Writes a font folder for the golden pictures' test on a machine whose fonts differ: copies of
// TrueType fonts under the family name "Liberation Sans", which the framework prefers to DejaVu
// Sans when both are installed (as Debian's fonts-liberation, brought by chromium and
// LibreOffice, is). Serif faces go in, so that text drawn with the machine's preferred
// sans-serif family rather than the launcher's own is plain to see.
//
//     make_preferred_font OUT_FOLDER REGULAR.ttf BOLD.ttf
//
// Only the name table changes: a new one, naming the family, its style, the full name and the
// PostScript name, goes at the end of the file, and the table directory points there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<unsigned char>;
    const std::string family = "Liberation Sans";

    void put16 (Bytes& out, unsigned value)
    {
        out.push_back (static_cast<unsigned char> (value >> 8));
        out.push_back (static_cast<unsigned char> (value));
    }

    void put32At (Bytes& out, size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<size_t> (i)] = static_cast<unsigned char> (value >> (24 - 8 * i));
    }

    std::uint32_t checksum (Bytes table)
    {
        table.resize ((table.size() + 3) / 4 * 4, 0);
        std::uint32_t sum = 0;
        for (size_t i = 0; i < table.size(); i += 4)
            sum += (std::uint32_t (table[i]) << 24) | (std::uint32_t (table[i + 1]) << 16)
                   | (std::uint32_t (table[i + 2]) << 8) | std::uint32_t (table[i + 3]);
        return sum;
    }

    /** A name table with Windows (Unicode BMP, US English) records only, ASCII text. */
    Bytes nameTable (const std::string& style)
    {
        const std::pair<unsigned, std::string> records[] = {
            { 1, family }, { 2, style }, { 4, style == "Regular" ? family : family + " " + style },
            { 6, "LiberationSans-" + style } };
        Bytes entries, strings;
        for (const auto& [id, text] : records)
        {
            for (const unsigned value : { 3u, 1u, 0x409u, id, unsigned (2 * text.size()), unsigned (strings.size()) })
                put16 (entries, value);
            for (const char c : text)
                put16 (strings, static_cast<unsigned char> (c));
        }
        Bytes table;
        for (const unsigned value : { 0u, unsigned (std::size (records)), unsigned (6 + entries.size()) })
            put16 (table, value);
        table.insert (table.end(), entries.begin(), entries.end());
        table.insert (table.end(), strings.begin(), strings.end());
        return table;
    }

    bool renamed (Bytes& font, const std::string& style)
    {
        if (font.size() < 12)
            return false;
        const unsigned tables = (unsigned (font[4]) << 8) | font[5];
        font.resize ((font.size() + 3) / 4 * 4, 0);
        for (unsigned i = 0; i < tables; ++i)
        {
            const size_t at = 12 + 16 * size_t (i);
            if (at + 16 > font.size() || std::string (font.begin() + long (at), font.begin() + long (at) + 4) != "name")
                continue;
            const auto table = nameTable (style);
            put32At (font, at + 4, checksum (table));
            put32At (font, at + 8, static_cast<std::uint32_t> (font.size()));
            put32At (font, at + 12, static_cast<std::uint32_t> (table.size()));
            font.insert (font.end(), table.begin(), table.end());
            font.resize ((font.size() + 3) / 4 * 4, 0);
            return true;
        }
        return false;
    }
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: make_preferred_font OUT_FOLDER REGULAR.ttf BOLD.ttf\n");
        return 2;
    }
    const std::filesystem::path folder (argv[1]);
    std::filesystem::create_directories (folder);
    const std::pair<const char*, std::string> faces[] = { { argv[2], "Regular" }, { argv[3], "Bold" } };
    for (const auto& [source, style] : faces)
    {
        std::ifstream in (source, std::ios::binary);
        Bytes font ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (! in.good() && ! in.eof())
            font.clear();
        if (! renamed (font, style))
        {
            std::fprintf (stderr, "make_preferred_font: %s is no TrueType font with a name table\n", source);
            return 1;
        }
        std::ofstream out (folder / ("LiberationSans-" + style + ".ttf"), std::ios::binary);
        out.write (reinterpret_cast<const char*> (font.data()), static_cast<std::streamsize> (font.size()));
        if (! out)
        {
            std::fprintf (stderr, "make_preferred_font: cannot write into %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}

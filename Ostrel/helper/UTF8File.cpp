#include "helper/UTF8File.h"

#include "helper/DebugFile.h"
#include "helper/FilePath.h"

namespace
{
constexpr char32_t replacementCharacter = 0xFFFD;

void appendUtf8(char32_t c, std::string& out)
{
    // Surrogates and values beyond Unicode cannot be encoded; they become U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = replacementCharacter;
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendWide(char32_t c, std::wstring& out)
{
    if constexpr (sizeof(wchar_t) >= 4)
        out += static_cast<wchar_t>(c);
    else if (c >= 0x10000)
    {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
    else
        out += static_cast<wchar_t>(c);
}
}

void wstringToChar(const std::wstring& wide, std::string& out, bool quiet)
{
    std::string encoded;
    encoded.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i)
    {
        char32_t c = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) < 4)
        {
            // UTF-16: join surrogate pairs.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size())
            {
                const char32_t low = static_cast<char32_t>(wide[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF)
                {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        appendUtf8(c, encoded);
    }
    if (encoded.empty())
    {
        if (!quiet)
            DEBUG_LOG("UTF8File: wstringToChar(); string is empty");
        return;
    }
    out = std::move(encoded);
}

void charToWstring(const std::string& narrow, std::wstring& out)
{
    if (narrow.empty())
    {
        out.clear();
        return;
    }
    // Invalid sequences decode to U+FFFD, one per bad byte, so nothing is ever silently lost.
    std::wstring decoded;
    decoded.reserve(narrow.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(narrow.data());
    const size_t size = narrow.size();
    size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        int length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80)
        {
            decoded += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
            length = 2, c = lead & 0x1F, minimum = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, c = lead & 0x0F, minimum = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, c = lead & 0x07, minimum = 0x10000;
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k)
        {
            if ((bytes[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid)
        {
            appendWide(replacementCharacter, decoded);
            ++i;
            continue;
        }
        appendWide(c, decoded);
        i += length;
    }
    if (decoded.empty())
    {
        DEBUG_LOG("UTF8File::charToWstring(): string is empty.");
        return;
    }
    out = std::move(decoded);
}

UTF8File::UTF8File(const std::wstring& path) : filePath(path)
{
}

UTF8File::~UTF8File()
{
    if (stream.is_open())
        stream.close();
}

void UTF8File::setFilePath(const std::wstring& path)
{
    if (!filePath.empty())
        DEBUG_LOG("UTF8File::setFilePath(): filePath is not empty. Are you sure you haven't already "
                  "started writing to a file?");
    filePath = path;
}

void UTF8File::write(const std::wstring& text, bool flushNow)
{
    if (!stream.is_open())
        initStream(false);
    if (failed)
        return;
    std::string bytes;
    wstringToChar(text, bytes, true);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (flushNow)
        stream.flush();
}

bool UTF8File::readLine(std::wstring& out)
{
    if (!stream.is_open())
        initStream(true);
    if (failed || !stream.is_open() || !stream.good())
    {
        out.clear();
        return true;
    }
    // getline with a buffer of maxLineBytes + 1 fails the stream on longer lines.
    char line[maxLineBytes + 1];
    stream.getline(line, sizeof line);
    std::string bytes(line);
    // Files edited on Windows end their lines with CR LF.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    charToWstring(bytes, out);
    if (bytes.empty())
        out.clear();
    // A failed stream (a line that is too long) ends the reading just like the end of the file,
    // so that the readers' loops always finish.
    return stream.eof() || stream.fail();
}

void UTF8File::initStream(bool forReading)
{
    if (failed)
        return;
    checkParentDir();
    std::string path;
    wstringToChar(filePath, path, true);
    if (path.empty())
    {
        failed = true;
        DEBUG_LOG("UTF8File: initStream(), filePath is empty");
        return;
    }
    if (forReading)
    {
        stream.open(path, std::ios::in);
        if (stream.is_open())
        {
            char mark[3] = {0, 0, 0};
            stream.read(mark, 3);
            if (!(stream.gcount() == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF'))
            {
                // No byte-order mark: read from the first byte.
                stream.clear();
                stream.seekg(0);
            }
        }
    }
    else
    {
        stream.open(path, std::ios::out | std::ios::trunc);
        if (stream.is_open())
            stream.write("\xEF\xBB\xBF", 3);
    }
    if (!stream.is_open() || stream.fail())
    {
        failed = true;
        DEBUG_LOG("UTF8File: Could not open file: " << filePath);
    }
}

void UTF8File::checkParentDir()
{
    const std::wstring parent = FilePath::getParent(filePath);
    if (FilePath::exists(parent))
        return;
    DEBUG_LOG("UTF8File: !filePath.getParent().exists()");
    if (FilePath::createDirectory(parent))
        DEBUG_LOG("UTF8File: Created parent dir: " << parent);
    else
        DEBUG_LOG("UTF8File: checkParentDir() could not create parent dir: " << parent);
}

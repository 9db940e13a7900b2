/*
 * Converts text between wide strings and UTF-8, and builds line reading, streamed writing and
 * one-shot file creation on those conversions. Reading and streamed writing open the file on first
 * use through initStream(), which also deals with the byte-order mark, while writeIfAbsent() works
 * on a descriptor of its own. A failed open sets the failed flag; nothing here clears it, so later
 * calls give up at once.
 */
#include "helper/UTF8File.h"

#include "helper/DebugFile.h"
#include "helper/FilePath.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // U+20AC shows the split: its top four bits give E2, the middle six 82 and the low six AC.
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
        // Two 16-bit units carry the value: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
        // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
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
    // Empty input leaves out as it was instead of clearing it, so the methods below pass a fresh
    // string and take an empty one to mean that there was no text.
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
        // A surrogate that found no partner arrives here unchanged and is written as U+FFFD.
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
    // Enough for any input, since no byte yields more than one wide character: even where wchar_t
    // has 16 bits, four bytes make only two units.
    decoded.reserve(narrow.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(narrow.data());
    const size_t size = narrow.size();
    size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        int length = 0;
        char32_t c = 0;
        // The smallest value that needs a sequence of this length. C0 AF would decode to 0x2F,
        // which is below 0x80, so this overlong form is refused and gives two replacement
        // characters.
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
        // The length is still 0 for a stray continuation byte or a lead byte of no known form. The
        // size test keeps the loop below from reading past the end when the last sequence is cut
        // short.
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
            // Only one byte is passed over, so a good character right after a broken sequence
            // survives: E2 82 41 gives U+FFFD twice and then "A".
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
    // Only the path changes: a stream or reader that is already open goes on with the old file,
    // and a set failed flag stays set.
    filePath = path;
}

void UTF8File::write(const std::wstring& text, bool flushNow)
{
    // Opening truncates, so the first write replaces what the file held; later ones append for as
    // long as the stream stays open.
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
    if (!reader && !failed)
        initStream(true);
    // Cleared before the early return, so a file that cannot be read gives an empty line together
    // with true, and forEachLine() then calls nothing.
    out.clear();
    if (failed || !reader)
        return true;
    std::string bytes;
    for (;;)
    {
        // One byte beyond the limit is kept for the carriage return of a CR LF line end.
        bytes.clear();
        bool tooLong = false;
        int c;
        // The unlocked read saves taking the stream's lock for each byte, which is allowed because
        // one thread at a time uses the object. c is an int so that EOF stays distinct from the
        // byte FF.
        while ((c = getc_unlocked(reader.get())) != EOF && c != '\n')
        {
            // At most 16384 bytes are stored: 16383 and a carriage return pass, while 16384
            // without one are caught by the size test below. The rest of a longer line is still
            // read, so that the next one starts at its true beginning, but it takes no memory.
            if (bytes.size() <= static_cast<size_t>(maxLineBytes))
                bytes += static_cast<char>(c);
            else
                tooLong = true;
        }
        const bool atEnd = c == EOF;
        // Files edited on Windows end their lines with CR LF.
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.pop_back();
        if (tooLong || bytes.size() > static_cast<size_t>(maxLineBytes))
        {
            // One line the program cannot use must not cost every setting after it.
            DEBUG_LOG("UTF8File: Skipped a line longer than " << maxLineBytes << " bytes in " << filePath);
            if (atEnd)
                return true;
            continue;
        }
        charToWstring(bytes, out);
        if (bytes.empty())
            out.clear();
        // The text "a\nb" gives "a" with false and then "b" with true; "a\n" gives "a" with false
        // and then an empty line with true, which forEachLine() drops.
        return atEnd;
    }
}

void UTF8File::forEachLine(const std::function<void(const std::wstring& line)>& handle)
{
    std::wstring line;
    for (bool atEnd = false; !atEnd;)
    {
        atEnd = readLine(line);
        if (!atEnd || !line.empty())
            handle(line);
    }
}

void UTF8File::forEachKeyValue(const std::function<void(const std::wstring& key, const std::wstring& value)>& handle)
{
    forEachLine([&handle](const std::wstring& line) {
        // Only the first space counts: "size 10 20" gives "size" and "10 20". A blank line between
        // others reaches handle as two empty strings.
        const size_t space = line.find(L' ');
        if (space == std::wstring::npos)
            handle(line, line);
        else
            handle(line.substr(0, space), line.substr(space + 1));
    });
}

bool UTF8File::writeIfAbsent(const std::wstring& text)
{
    // An early way out that saves writing a temporary file for nothing; it does not replace the
    // later check, as a file may still appear after it.
    if (failed || FilePath::exists(filePath))
        return false;
    checkParentDir();
    std::string target;
    wstringToChar(filePath, target, true);
    if (target.empty())
    {
        failed = true;
        DEBUG_LOG("UTF8File: initStream(), filePath is empty");
        return false;
    }

    // Beside the target, so that the link stays within one file system; named after this process
    // and call, so that two writers never share it.
    static std::atomic<unsigned> serial{0};
    // For the target "a.txt", the first call in process 4711 uses "a.txt.tmp-4711-0".
    const std::string temporary =
        target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    // O_EXCL makes the open fail if the temporary name is already taken, instead of writing into
    // that file.
    const int handle = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0)
    {
        failed = true;
        DEBUG_LOG("UTF8File: Could not open file: " << filePath);
        return false;
    }
    std::string bytes = "\xEF\xBB\xBF";
    std::string body;
    wstringToChar(text, body, true);
    bytes += body;
    bool written = true;
    for (size_t done = 0; written && done < bytes.size();)
    {
        // write() may take fewer bytes than it was given, so done advances by the count that went
        // out. A call interrupted by a signal is repeated.
        const ssize_t count = ::write(handle, bytes.data() + done, bytes.size() - done);
        if (count > 0)
            done += static_cast<size_t>(count);
        else if (count < 0 && errno != EINTR)
            written = false;
    }
    // Flushing comes before the link, so the final name appears only once the content has been
    // handed to the device. Both calls stand to the left of && so that they run even after an
    // earlier error; otherwise the descriptor would stay open.
    written = fsync(handle) == 0 && written;
    written = close(handle) == 0 && written;

    // Losing to a file that appeared meanwhile leaves this false without setting the failed flag,
    // since that is an expected outcome and no write error.
    bool placed = false;
    if (written)
    {
        // link never replaces an existing file; rename would.
        if (link(temporary.c_str(), target.c_str()) == 0)
            placed = true;
        else if (errno != EEXIST && !FilePath::exists(filePath))
            placed = rename(temporary.c_str(), target.c_str()) == 0;  // a file system without links
    }
    // After link() the content has two names, and this removes the temporary one. After rename()
    // that name is already gone and the call does nothing; after an error it clears away the
    // leftover.
    unlink(temporary.c_str());
    if (!written)
    {
        failed = true;
        DEBUG_LOG("UTF8File: Could not write file: " << filePath);
    }
    return placed;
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
        // Regular files only, checked on the open file itself: opening a FIFO for reading would
        // wait for a writer for ever (non-blocking, the open returns at once).
        const int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (handle >= 0 && (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)))
        {
            close(handle);
            failed = true;
            DEBUG_LOG("UTF8File: Not a regular file: " << filePath);
            return;
        }
        if (handle >= 0)
        {
            // On success the reader owns the descriptor and closes it through FileCloser. If
            // fdopen() fails the descriptor is still ours and has to be closed by hand.
            reader.reset(fdopen(handle, "r"));
            if (!reader)
                close(handle);
        }
        if (reader)
        {
            char mark[3] = {0, 0, 0};
            // With a mark present, reading simply goes on behind it. In a file of under three
            // bytes this read meets the end, and rewind() clears that state as well as the
            // position.
            const size_t count = std::fread(mark, 1, 3, reader.get());
            // No byte-order mark: read from the first byte.
            if (!(count == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF'))
                std::rewind(reader.get());
        }
        else
        {
            failed = true;
            DEBUG_LOG("UTF8File: Could not open file: " << filePath);
        }
        return;
    }
    stream.open(path, std::ios::out | std::ios::trunc);
    if (stream.is_open())
        stream.write("\xEF\xBB\xBF", 3);
    if (!stream.is_open() || stream.fail())
    {
        failed = true;
        DEBUG_LOG("UTF8File: Could not open file: " << filePath);
    }
}

void UTF8File::checkParentDir()
{
    // Nothing is reported back: if the directory cannot be made, the open that follows is what
    // fails and sets the failed flag.
    const std::wstring parent = FilePath::getParent(filePath);
    if (FilePath::exists(parent))
        return;
    DEBUG_LOG("UTF8File: !filePath.getParent().exists()");
    if (FilePath::createDirectory(parent))
        DEBUG_LOG("UTF8File: Created parent dir: " << parent);
    else
        DEBUG_LOG("UTF8File: checkParentDir() could not create parent dir: " << parent);
}

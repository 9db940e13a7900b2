// libFuzzer target: any text read as a patch file goes through the guard and, when the guard lets
// it, the framework's XML parser. A crash, a hang (libFuzzer's -timeout) or a sanitizer report is
// a find.
#include "forwarding/patch/PatchFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // As PatchFile::read does: bytes that are not UTF-8 never reach the parser.
    const auto* bytes = reinterpret_cast<const char*> (data);
    if (! juce::CharPointer_UTF8::isValidString (bytes, static_cast<int> (size)))
        return 0;
    const auto text = juce::String::fromUTF8 (bytes, static_cast<int> (size));
    PatchFile::Patch patch;
    juce::String error;
    if (! PatchFile::fromXml (text, patch, error) && error.isEmpty())
        __builtin_trap();  // every refusal says why
    return 0;
}

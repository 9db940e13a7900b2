#pragma once

#include "forwarding/PatchBay.h"

#include <nlohmann/json.hpp>

#include <juce_core/juce_core.h>

#include <string>

/** Reading what a web client asks: the fields of a JSON request, each checked for its type, and
    the names of the bay's recordings. For the web service's own files. */
namespace BayRequests
{
    using Json = nlohmann::json;

    /** A field of a request that is missing or of the wrong type. */
    struct BadField
    {
        std::string message;
    };

    inline const Json& field (const Json& request, const char* name)
    {
        const auto found = request.find (name);
        if (found == request.end())
            throw BadField { "The request needs \"" + std::string (name) + "\"." };
        return *found;
    }

    inline std::string stringField (const Json& request, const char* name, const char* fallback = nullptr)
    {
        if (fallback != nullptr && ! request.contains (name))
            return fallback;
        const auto& value = field (request, name);
        if (! value.is_string())
            throw BadField { "\"" + std::string (name) + "\" must be a string." };
        return value.get<std::string>();
    }

    inline PatchBay::Id idField (const Json& request, const char* name = "id")
    {
        const auto& value = field (request, name);
        if (! value.is_number_unsigned() && ! (value.is_number_integer() && value.get<std::int64_t>() > 0))
            throw BadField { "\"" + std::string (name) + "\" must be the id of a box or a wire." };
        return value.get<PatchBay::Id>();
    }

    inline bool boolField (const Json& request, const char* name)
    {
        const auto& value = field (request, name);
        if (! value.is_boolean())
            throw BadField { "\"" + std::string (name) + "\" must be true or false." };
        return value.get<bool>();
    }

    /** A port as the Patcher's box holds it: a number, or its text. */
    inline juce::String portText (const Json& request)
    {
        const auto& value = field (request, "port");
        if (value.is_number_integer())
            return juce::String (value.get<std::int64_t>());
        if (value.is_string())
            return juce::String::fromUTF8 (value.get<std::string>().c_str());
        throw BadField { "\"port\" must be a number." };
    }

    inline OscStreamFraming::Framing framingField (const Json& request)
    {
        const auto found = request.find ("framing");
        if (found == request.end() || found->is_null())
            return PatchBay::defaultFraming;
        if (*found == "size")
            return OscStreamFraming::Framing::sizePrefixed;
        if (*found == "slip")
            return OscStreamFraming::Framing::slip;
        throw BadField { "\"framing\" must be \"size\" or \"slip\"." };
    }

    inline juce::String utf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str(), static_cast<int> (text.size()));
    }

    /** A file name the bay made for a recording: no folder, no hidden file, nothing but plain
        characters, and the capture files' extension. */
    inline bool isRecordingName (const std::string& name)
    {
        if (name.empty() || name.size() > 200 || name[0] == '.' || ! juce::String (name).endsWithIgnoreCase (".pcap"))
            return false;
        for (const char c : name)
            if (! (std::isalnum (static_cast<unsigned char> (c)) || c == '-' || c == '_' || c == '.'))
                return false;
        return true;
    }
}

// Where a redacted span came from. The order is the merge priority: a verified
// span beats a structured one, which beats an entity-model one.
#pragma once

#include <string_view>

namespace ostrel {

// ner: entity models; structured: data detector and patterns without a
// checksum; verified: a passed checksum or an elevated pattern.
// Compared with < and > in declaration order (ner < structured < verified).
enum class RedactionSource { ner, structured, verified };

inline std::string_view rawValue(RedactionSource source)
{
    switch (source) {
    case RedactionSource::ner: return "ner";
    case RedactionSource::structured: return "structured";
    case RedactionSource::verified: return "verified";
    }
    return "ner";
}

} // namespace ostrel

#include "OstrelCore/Settings/EngineKind.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ostrel::EngineKinds {

std::string_view rawValue(EngineKind kind)
{
    return kind == EngineKind::gigaam ? "gigaam" : "whisper";
}

std::optional<EngineKind> fromRawValue(std::string_view raw)
{
    if (raw == "whisper")
        return EngineKind::whisper;
    if (raw == "gigaam")
        return EngineKind::gigaam;
    return std::nullopt;
}

std::optional<EngineKind> fromUserInput(std::string_view text)
{
    // Full Unicode lower-casing: "GİGAAM" must not turn into "gigaam" by an ASCII shortcut
    // and a Cyrillic look-alike must not match either.
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return fromRawValue(lowered);
}

std::string_view shortDisplayName(EngineKind kind)
{
    return kind == EngineKind::gigaam ? "GigaAM" : "Whisper";
}

std::string_view fullModelDisplayName(EngineKind kind)
{
    return kind == EngineKind::gigaam ? "GigaAM v3" : "Whisper Tarvik Turbo v3";
}

} // namespace ostrel::EngineKinds

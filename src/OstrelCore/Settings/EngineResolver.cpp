/*
 * Holds the one language rule: GigaAM only for exactly "ru", with Whisper as the fallback.
 */
#include "OstrelCore/Settings/EngineResolver.hpp"

namespace ostrel::EngineResolver {

bool supports(EngineKind engine, std::string_view language)
{
    return engine != EngineKind::gigaam || language == "ru";
}

EngineKind resolve(std::string_view language, EngineKind preferred)
{
    // For example, preferred gigaam with "en" gives whisper, and with "ru" it stays gigaam.
    return supports(preferred, language) ? preferred : EngineKind::whisper;
}

} // namespace ostrel::EngineResolver

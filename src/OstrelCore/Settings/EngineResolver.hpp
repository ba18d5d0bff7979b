// Which engine a transcription uses, and which engine may transcribe which
// language: the one place of the rule that GigaAM is for Russian only. The
// application chooses with it (OstrelSettings::resolvedEngine) and the
// service checks what a peer sends against it.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"

#include <string_view>

namespace ostrel::EngineResolver {

// Whether `engine` transcribes `language`: Whisper every language, GigaAM
// only exactly "ru" (case-sensitive, untrimmed).
bool supports(EngineKind engine, std::string_view language);

// The preferred engine when it supports the language, otherwise whisper.
EngineKind resolve(std::string_view language, EngineKind preferred);

} // namespace ostrel::EngineResolver

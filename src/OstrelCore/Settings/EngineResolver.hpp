// Which engine a transcription uses: the preferred one only for Russian.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"

#include <string_view>

namespace ostrel::EngineResolver {

// The preferred engine when language is exactly "ru" (case-sensitive, untrimmed),
// otherwise whisper.
EngineKind resolve(std::string_view language, EngineKind preferred);

} // namespace ostrel::EngineResolver

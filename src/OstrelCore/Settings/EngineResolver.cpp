#include "OstrelCore/Settings/EngineResolver.hpp"

namespace ostrel::EngineResolver {

EngineKind resolve(std::string_view language, EngineKind preferred)
{
    return language == "ru" ? preferred : EngineKind::whisper;
}

} // namespace ostrel::EngineResolver

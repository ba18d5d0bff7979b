// The two speech engines. The raw value is the engine's identifier everywhere
// outside memory: settings, the service protocol, meta.json, the model catalogue.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class EngineKind { whisper, gigaam };

namespace EngineKinds {

inline constexpr std::array<EngineKind, 2> all{EngineKind::whisper, EngineKind::gigaam};

std::string_view rawValue(EngineKind kind);
// Exact match of a raw value; nothing for any other text.
std::optional<EngineKind> fromRawValue(std::string_view raw);
// Lower-cases (no trimming) and accepts "gigaam" and "whisper".
std::optional<EngineKind> fromUserInput(std::string_view text);
std::string_view shortDisplayName(EngineKind kind);
std::string_view fullModelDisplayName(EngineKind kind);

} // namespace EngineKinds
} // namespace ostrel

// How a session came to be: recorded by the system or imported from a media
// file. Stored in meta.json by its raw text; titles transcripts of sessions
// without a known call application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class SessionKind { recorded, dropped };

namespace SessionKinds {

std::string_view rawValue(SessionKind kind);
// Exactly "recorded" or "dropped"; nothing for any other text.
std::optional<SessionKind> fromRawValue(std::string_view raw);
// The localisation key of the kind's title ("dropped" is titled "imported").
std::string_view titleKey(SessionKind kind);
std::string displayTitle(SessionKind kind, std::string_view localeID);

} // namespace SessionKinds
} // namespace ostrel

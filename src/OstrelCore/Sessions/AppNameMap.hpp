// Display names of known call applications by application identifier, for
// transcript titles and the menu's session rows. Identifiers compare exactly
// and are spelled as the call-application registry spells them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::AppNameMap {

// The display name, or nothing for no identifier or an unknown one.
std::optional<std::string> displayName(std::optional<std::string_view> appId);
// A short kind word ("zoom", "teams", "meet", ... or "call").
std::string kind(std::optional<std::string_view> appId, std::optional<std::string_view> foregroundWindowTitle);

} // namespace ostrel::AppNameMap

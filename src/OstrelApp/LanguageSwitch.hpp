// The interface language: an override of the preferred languages under
// "AppleLanguages" (one code, "en" or "ru"), or no key for the system's
// order. Taking effect needs a new instance, so applying relaunches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class Relauncher;
class UserDefaults;

namespace LanguageSwitch {

inline constexpr std::string_view overrideKey = "AppleLanguages";

// The first entry of the override array; nothing without a non-empty array of strings.
std::optional<std::string> currentOverride(const UserDefaults& defaults);
// Whether apply(code) would change the override.
bool wouldChange(const UserDefaults& defaults, std::string_view code);
// "en"/"ru": a one-entry array; anything else removes the key. Throws when the store cannot write.
void setOverride(UserDefaults& defaults, std::string_view code);
// Asks the open editors, then sets the override and relaunches; a Cancel
// leaves the override as it was, and a failed write relaunches nothing.
void apply(UserDefaults& defaults, const std::string& code, Relauncher& relauncher);

} // namespace LanguageSwitch
} // namespace ostrel

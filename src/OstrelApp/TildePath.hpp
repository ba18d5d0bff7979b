// Paths shown to the user with "~" for the home folder (the onboarding
// library page, the Recording tab, Help).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// "~" for the home folder itself, "~/rest" for a path below it; anything else
// (a sibling such as home + "x", an empty home) comes back unchanged.
std::string abbreviatingWithTilde(std::string_view path, std::string_view home);
// The same with Paths::home().
std::string abbreviatingWithTilde(std::string_view path);

} // namespace ostrel

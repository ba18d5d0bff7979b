// The core library's own version string (the project version).
#pragma once

#include <string_view>

namespace ostrel::OstrelCore {

inline constexpr std::string_view version = OSTREL_VERSION;

} // namespace ostrel::OstrelCore

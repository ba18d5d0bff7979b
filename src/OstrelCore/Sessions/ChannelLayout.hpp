// Which source feeds which channel of a session's audio file. The capture side
// writes one of these texts into meta.json; the service reads it to pick its
// path through a recording. Stored and compared as they stand.
#pragma once

#include <string_view>

namespace ostrel::ChannelLayout {

inline constexpr std::string_view call = "L=mic R=system";
inline constexpr std::string_view micOnly = "L=mic R=silent";
inline constexpr std::string_view systemOnly = "L=silent R=system";
inline constexpr std::string_view mono = "mono";

// Exactly "L=mic R=silent".
constexpr bool isMicOnly(std::string_view layout) { return layout == micOnly; }

} // namespace ostrel::ChannelLayout

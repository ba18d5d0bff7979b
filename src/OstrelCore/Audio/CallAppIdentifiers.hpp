// Application identifiers that more than one table names (the call-application
// registry, the display-name map): one spelling, compared exactly.
#pragma once

#include <string_view>

namespace ostrel::CallAppIdentifiers {

inline constexpr std::string_view zoom = "us.zoom.xos";
inline constexpr std::string_view teams = "com.microsoft.teams2";
inline constexpr std::string_view teamsClassic = "com.microsoft.teams";
inline constexpr std::string_view slack = "com.tinyspeck.slackmacgap";
inline constexpr std::string_view discord = "com.hnc.Discord";
inline constexpr std::string_view chrome = "com.google.Chrome";
inline constexpr std::string_view safari = "com.apple.Safari";
inline constexpr std::string_view facetime = "com.apple.FaceTime";
inline constexpr std::string_view webexMeetings = "com.cisco.webexmeetingsapp";

// The desktop's volume controls and sound settings (desktop-file ids).
inline constexpr std::string_view pavucontrol = "org.pulseaudio.pavucontrol";
inline constexpr std::string_view pavucontrolQt = "pavucontrol-qt";
inline constexpr std::string_view gnomeSettings = "org.gnome.Settings";
inline constexpr std::string_view kmix = "org.kde.kmix";
inline constexpr std::string_view pasystray = "pasystray";

} // namespace ostrel::CallAppIdentifiers

// The user's consent to the licence agreement, kept in the user defaults.
// The application checks it before capture, import and re-transcription and
// records it when the user accepts in onboarding; the service never reads it.
#pragma once

#include "OstrelCore/Settings/UserDefaults.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace ostrel::EULAAcceptance {

// The version of the agreement text this build shows.
inline constexpr std::string_view currentVersion = "2026-06-09";
inline constexpr std::string_view versionKey = "com.vendrix.Ostrel.eulaAcceptedVersion";
inline constexpr std::string_view acceptedAtKey = "com.vendrix.Ostrel.eulaAcceptedAt";

// True exactly when the text under versionKey equals currentVersion.
bool isAccepted(const UserDefaults& defaults);
// Stores currentVersion, then the time as ISO 8601 UTC in whole seconds ("2026-06-09T10:15:30Z").
void recordAcceptance(UserDefaults& defaults, std::chrono::system_clock::time_point at);

// The time as stored: fraction dropped (towards the past), UTC with "Z".
std::string iso8601(std::chrono::system_clock::time_point at);

} // namespace ostrel::EULAAcceptance

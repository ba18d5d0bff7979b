// The interface texts a recording's failures are reported with: the capture
// coordinator produces them, the application's string tables hold them, and
// the tables' check of missing keys lists them.
#pragma once

#include <array>
#include <string_view>

namespace ostrel::RecordingErrorKeys {

// Formats with one argument, the error's description.
inline constexpr std::string_view couldNotStart = "error.recording.couldNotStart";
inline constexpr std::string_view couldNotSave = "error.recording.couldNotSave";
// No argument.
inline constexpr std::string_view noAudio = "error.recording.noAudio";

inline constexpr std::array<std::string_view, 3> all{couldNotSave, couldNotStart, noAudio};

} // namespace ostrel::RecordingErrorKeys

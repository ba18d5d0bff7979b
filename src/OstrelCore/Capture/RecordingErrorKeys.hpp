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
// Nothing was kept: no track could be written to the temporary folder.
inline constexpr std::string_view notWritten = "error.recording.notWritten";
// No argument. Nothing was kept because no sound reached the tracks.
inline constexpr std::string_view noAudio = "error.recording.noAudio";

inline constexpr std::array<std::string_view, 4> all{couldNotSave, couldNotStart, noAudio, notWritten};

} // namespace ostrel::RecordingErrorKeys

// Names of the transcript files of a session folder and the lookup of the one
// that exists (the service writes "transcript.md.txt"; older sessions may
// still have "transcript.md").
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::SessionFiles {

inline constexpr std::string_view transcript = "transcript.md.txt";
inline constexpr std::string_view legacyTranscript = "transcript.md";

// The folder's transcript.md.txt when something exists there, else its
// transcript.md when something exists there, else nothing.
std::optional<std::filesystem::path> existingTranscript(const std::filesystem::path& folder);

} // namespace ostrel::SessionFiles

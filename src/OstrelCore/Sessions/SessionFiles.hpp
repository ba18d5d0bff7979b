// Names of the transcript files of a session folder and the lookup of the one
// that exists (the service writes "transcript.md.txt"; older sessions may
// still have "transcript.md", which the service never writes: the user's own).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::SessionFiles {

inline constexpr std::string_view transcript = "transcript.md.txt";
inline constexpr std::string_view legacyTranscript = "transcript.md";
inline constexpr std::string_view transcriptJSON = "transcript.json";
// What a job of the service writes beside meta.json.
inline constexpr std::array<std::string_view, 2> serviceOutputs{transcript, transcriptJSON};

// The folder's transcript.md.txt when something exists there, else its
// transcript.md when something exists there, else nothing.
std::optional<std::filesystem::path> existingTranscript(const std::filesystem::path& folder);
// Whether something exists under one of serviceOutputs in the folder.
bool hasServiceOutputs(const std::filesystem::path& folder);
// Whether something exists under transcript in the folder.
bool hasServiceTranscript(const std::filesystem::path& folder);
// Whether something exists under legacyTranscript in the folder.
bool hasLegacyTranscript(const std::filesystem::path& folder);

} // namespace ostrel::SessionFiles

// Where the legal texts lie: the Legal/ folder of the application's bundle,
// found the way its string tables are ($OSTREL_RESOURCES_DIR first). Files are
// read afresh on every use and must be valid UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::LegalResources {

inline constexpr std::string_view folderName = "Legal";
inline constexpr std::string_view extension = ".txt";

// The bundle's Legal/ folder; nothing when no bundle is found.
std::optional<std::filesystem::path> folder();
// folder / (name + ".txt") when that is a regular file; nothing for an empty
// name, a name that would leave the folder, or no such file.
std::optional<std::filesystem::path> find(const std::optional<std::filesystem::path>& folder, std::string_view name);
// The whole file when it can be read and is valid UTF-8.
std::optional<std::string> readUTF8(const std::filesystem::path& file);

} // namespace ostrel::LegalResources

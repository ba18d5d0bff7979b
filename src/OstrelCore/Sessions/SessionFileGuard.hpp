// Decides whether a file the application is about to open or play really is
// a plain file inside the library: not a symbolic link itself, not a folder
// or device, and not outside the library root once links above it are resolved.
#pragma once

#include <filesystem>
#include <optional>

namespace ostrel::SessionFileGuard {

// The file's resolved path when it passes; nothing for a missing file, a link,
// anything but a regular file, or a path outside root (a sibling folder whose
// name merely starts with the root's name is outside).
std::optional<std::filesystem::path> safeRegularFile(const std::filesystem::path& file,
                                                     const std::filesystem::path& root);

} // namespace ostrel::SessionFileGuard

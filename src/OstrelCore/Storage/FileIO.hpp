// Small, careful file reads and writes shared by the session code: a read
// that never blocks on a special file and never loads more than a bound, and
// a write that replaces a file atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::FileIO {

// The whole file, when it is a regular file (symbolic links followed) of at
// most maxBytes bytes. Opens without blocking (a FIFO answers nothing at
// once) and never reads past the bound, even when the file grows meanwhile.
std::optional<std::string> readBounded(const std::filesystem::path& file, std::uint64_t maxBytes);

// Writes a temporary file in the same folder with the given mode, flushes it
// to disk, renames it over `file` and flushes the folder. A crash leaves the
// old file or the new one, never a truncated one. Throws std::system_error.
void writeAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0600);

} // namespace ostrel::FileIO

// A media file's length as its container states it, read without decoding.
#pragma once

#include <filesystem>

namespace ostrel::MediaDuration {

// Seconds, or 0 when the file cannot be opened as a local media file or
// states no finite, positive length. Blocks on file I/O: call off the GUI thread.
double seconds(const std::filesystem::path& path) noexcept;

} // namespace ostrel::MediaDuration

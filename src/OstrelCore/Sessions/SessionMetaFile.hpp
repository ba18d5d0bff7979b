// The one place that reads and writes a session folder's "meta.json". Both
// programs rewrite the document (the application marks it viewed, the service
// records the transcript), so every change goes through update(), which holds
// an exclusive lock on the session folder while it reads, changes and writes.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::SessionMetaFile {

inline constexpr std::string_view fileName = "meta.json";
// No reader loads a larger document.
inline constexpr std::uint64_t maxBytes = 1'048'576;
// The larger bound of the few readers that must still reach a big document
// the scans skip (re-transcribing a session, marking it failed, rolling back).
inline constexpr std::uint64_t maxEditBytes = 16 * 1'048'576;

// The bytes of the folder's meta.json: regular file, at most `bound` bytes;
// nothing otherwise. Never blocks on a FIFO.
std::optional<std::string> readBytes(const std::filesystem::path& folder, std::uint64_t bound = maxBytes);
// Reads and decodes; throws SessionMetaError for a missing, oversized, special
// or undecodable file.
SessionMeta read(const std::filesystem::path& folder, std::uint64_t bound = maxBytes);
// Writes a whole document (a new session) under the folder lock, atomically,
// mode 0600. Throws std::system_error or SessionMetaError.
void write(const std::filesystem::path& folder, const SessionMeta& meta);
// Locks the folder, reads and decodes meta.json, applies `change`, writes the
// result atomically and unlocks; answers the written document. `change` runs
// under the lock: keep it quick and free of I/O. When it throws, nothing is written.
SessionMeta update(const std::filesystem::path& folder, const std::function<void(SessionMeta&)>& change,
                   std::uint64_t bound = maxBytes);

} // namespace ostrel::SessionMetaFile

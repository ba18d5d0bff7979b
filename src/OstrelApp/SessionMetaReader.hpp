// How the application's workers read a session folder's meta.json: the file
// itself, or in tests a reader that holds each read until released, to show
// that no read waits on the main thread. Used by SessionResender and
// RecentSessionsRefresher.
#pragma once

#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The folder's meta.json bytes, at most `bound`; nothing when it is missing,
// not a regular file or larger. Called on a worker, never on the main thread.
using SessionMetaReader =
    std::function<std::optional<std::string>(const std::filesystem::path& folder, std::uint64_t bound)>;

// The given reader, or SessionMetaFile::readBytes when it is unset.
inline SessionMetaReader sessionMetaReaderOr(SessionMetaReader reader)
{
    if (reader)
        return reader;
    return [](const std::filesystem::path& folder, std::uint64_t bound) {
        return SessionMetaFile::readBytes(folder, bound);
    };
}

} // namespace ostrel

// Interrupted sessions and re-transcription in place of the coordinator's
// own SessionResender; optional at its construction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// SessionResender.
class AppResumption {
public:
    using Path = std::filesystem::path;
    virtual ~AppResumption() = default;
    virtual void resumeInterruptedSessions(const Path& libraryRoot) = 0;
    virtual void reTranscribe(const Path& folder, std::optional<std::string> engine) = 0;
};

} // namespace ostrel

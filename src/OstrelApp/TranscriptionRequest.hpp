// A job's arguments to the service. Every road to the service (a finished
// recording, an import, a resumed or re-transcribed session) builds them with
// TranscriptionRequest::make, so the engine choice and the flags are written
// once; TranscriptionFlow sends them.
#pragma once

#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"
#include "OstrelCore/Sessions/SessionKind.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

struct OstrelSettings;

struct TranscriptionRequest {
    std::string sessionPath;
    // Dropped sessions are streamed from here (segments give progress);
    // recordings are read from their folder and leave it empty.
    std::string sourcePath;
    std::string language;
    std::string engine;
    bool diarize = false;
    bool streamed = false;
    // whilePending for a session sent again because it was read pending:
    // another job (one the service still held from an earlier launch) may
    // have ended it since, and that end must not be written over.
    TranscriptionCondition condition = TranscriptionCondition::always;

    // The engine is `engineOverride` as given (the user's re-transcription
    // choice, not checked against the language), else the one the settings
    // choose (OstrelSettings::resolvedEngine).
    static TranscriptionRequest make(const std::filesystem::path& folder, SessionKind kind, const std::string& source,
                                     const OstrelSettings& settings,
                                     const std::optional<std::string>& engineOverride = std::nullopt);
};

} // namespace ostrel

// Turns a finished recording's two temporary tracks into a library session:
// the stereo "source.m4a" and its "meta.json" (transcript pending). Discards
// recordings below the minimum duration. The capture coordinator calls it once
// per recording and hands the folder on for transcription.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::SessionFinalizer {

struct MetaInput {
    std::string id;
    SessionDate createdAt;
    std::optional<SessionDate> endedAt;
    std::string language;
    std::optional<std::string> appId;
    std::optional<std::string> appName;
    int64_t bitrateKbps = 0;
    bool incomplete = false; // a track lost audio while recording
};

class FinalizeError : public std::runtime_error {
public:
    enum class Case { sourceMissing, hashFailed, noAudioCaptured };
    explicit FinalizeError(Case kind);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

// Creates INTO, or the first free of INTO-2, INTO-3 ... when anything (a
// dangling link too) is at the name (its parents may be made), merges the
// tracks into it and writes meta.json. Answers that folder, or nothing when the
// recording was shorter than MIN_DURATION_SECONDS and was discarded. On
// success and on a discard the track files and their emptied folder are
// removed; on every error they stay (they may be the only copy) and only the
// folder this call created is removed. Throws FinalizeError,
// AudioMixdown::MixdownError, MediaError, SessionMetaError or filesystem errors.
std::optional<std::filesystem::path> finalize(const std::optional<std::filesystem::path>& micPath,
                                              const std::optional<std::filesystem::path>& systemPath,
                                              const std::filesystem::path& into, const MetaInput& meta,
                                              int minDurationSeconds);

// The SHA-256 of a file as 64 lowercase hex digits, read in 1 MiB chunks;
// nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& file);

} // namespace ostrel::SessionFinalizer

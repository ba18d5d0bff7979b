// Joins a recording's two finished mono tracks into the session's stereo
// "source.m4a": microphone left, system audio right, at the microphone's rate
// (else the system's). A missing or unreadable track becomes silence. Streams:
// both tracks are decoded in blocks and the stereo file encoded as it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace ostrel::AudioMixdown {

class MixdownError : public std::runtime_error {
public:
    enum class Case { readFailed, formatCreationFailed, bufferCreationFailed, writeFailed };
    // status: the media library's, for a write the system refused (a full disk).
    MixdownError(Case kind, const std::filesystem::path& track = {}, int status = 0);
    Case kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }

private:
    Case kind_;
    int status_;
};

// Throws MixdownError, std::filesystem::filesystem_error (target folder) or
// MediaError (target cannot be opened). The shorter track is padded with
// silence at its end; a failure may leave a partial target behind.
void merge(const std::optional<std::filesystem::path>& mic, const std::optional<std::filesystem::path>& system,
           const std::filesystem::path& to);

} // namespace ostrel::AudioMixdown

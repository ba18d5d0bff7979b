// A session's transcript recorded as failed by the application itself, without
// the service: resumption's "source.missing" for a session whose audio is
// gone, and "transcription.cancelled" for a job the user cancelled that the
// service never recorded (never sent, or never answered).
// Only the status and the reason stay in the transcript section; the rest of
// meta.json is kept.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel::FailedTranscript {

// On a worker: it reads and writes meta.json. False (logged) when meta.json
// cannot be read or changed.
bool write(const std::filesystem::path& folder, const std::string& reason);
// The same, decided under the folder's lock: only while the session is still
// pending, so an end another job recorded meanwhile (a transcript, a failure)
// stays. True when it was written.
bool writeWhilePending(const std::filesystem::path& folder, const std::string& reason);

} // namespace ostrel::FailedTranscript

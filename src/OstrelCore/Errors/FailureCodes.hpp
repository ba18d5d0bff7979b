// Codes of failures that no OstrelError carries: the application records or
// reports them itself. Like OstrelError's codes they are stored in meta.json
// and shown as the text under "error." followed by the code.
#pragma once

#include <string_view>

namespace ostrel::FailureCodes {

// A session whose job the service died running too often: its transcript
// record's error (the deaths are counted by the application's crash ledger).
inline constexpr std::string_view serviceCrashed = "service.crashed";

// A job the service failed with a reply that names no code the application
// knows: the user is told the transcription failed, the reply goes to the log.
inline constexpr std::string_view transcriptionFailed = "transcription.failed";

} // namespace ostrel::FailureCodes

// What the user reads for a job's failure, in the interface's language: the
// text of "error." + the failure's code; for a file the service could not
// read as audio, the text of its reason's word (never the decoder's own
// words, which stay in the log and meta.json); for a session that stopped
// the service, the text for what the session is (a recording, an imported file).
#pragma once

#include "OstrelCore/Sessions/SessionKind.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppStrings;

namespace FailureText {

// The code a failure of the service's work is reported under: an OstrelError's
// own; "transcription.failed" for a reply that names no code this build knows;
// "generic" for anything else. The last two go to the log in their own words,
// after `task` (what failed: "transcription", "onboarding: model preparation").
std::string code(const std::exception_ptr& failure, std::string_view task);

// `code` is the code the failure is reported under (code() above, or
// "service.crashed"); `failure` the error itself; `kind` the session's, when known.
std::string text(const AppStrings& strings, const std::string& code, const std::exception_ptr& failure,
                 std::optional<SessionKind> kind);

// The keys text() may build beyond "error." + a code: one per unreadable
// reason and one per session kind of the crash text.
std::vector<std::string> builtKeys();

} // namespace FailureText
} // namespace ostrel

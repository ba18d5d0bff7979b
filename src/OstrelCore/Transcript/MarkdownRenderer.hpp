// Writes a timeline as the readable transcript file (transcript.md.txt): a
// title line, a summary line, an optional redaction note, "---", then one
// "[hh:mm:ss] **Speaker**: text" line per turn. The service calls it when a
// job finishes; TranscriptDocument reads the result back.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::MarkdownRenderer {

// `timeZone` is an IANA zone id (an unknown one shows GMT). Labels are
// localised by the timeline's language. Texts and names are not escaped.
std::string render(const TranscriptTimeline& timeline, std::string_view title,
                   std::chrono::system_clock::time_point date, std::string_view timeZone,
                   std::optional<EngineKind> engine, const std::optional<std::string>& redactionNote);

// "dd.MM.yyyy HH:mm" in the zone, whatever the user's locale.
std::string dateText(std::chrono::system_clock::time_point date, std::string_view timeZone);
// Seconds below a minute (rounded half away from zero), else whole minutes.
std::string durationLabel(double seconds, std::string_view localeID);
// "ru" and "en" get their localised names; any other code comes back as is.
std::string languageName(std::string_view code);
// "%02d:%02d:%02d" of the whole seconds; hours are not limited. A
// non-finite time counts as 0.
std::string timestamp(double seconds);

} // namespace ostrel::MarkdownRenderer

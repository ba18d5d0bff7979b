// Small summaries of a session folder for the shell: the short title of
// progress texts, the kind label, the recent-session row the menu shows, the
// facts of the transcript-ready notification and the source audio to
// transcribe again. Nothing here reports errors: unreadable, oversized or
// undecodable metadata gives the defaults each function names.
#pragma once

#include "OstrelApp/MenuBarController.hpp"
#include "OstrelCore/Library/SessionRef.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

class AppStrings;

namespace SessionSummary {

// The folder's meta.json decoded; nothing when missing, unreadable, over
// 1 MiB or undecodable.
std::optional<SessionMeta> readMeta(const std::filesystem::path& folder);
std::optional<SessionMeta> decodeMeta(const std::optional<std::string>& bytes);

// The short display title of a session folder: the time with a colon
// ("09.06.2025-14.30-recorded" gives "14:30"), or the suffix when the name
// has one ("...-dropped-Interview_1" gives "Interview_1"), else the name.
// The folder's last path component is taken as it stands: session folder
// names carry no extension, and "14.30" must not lose its ".30".
std::string shortTitle(const std::filesystem::path& folder);

// "menu.kind.imported" or "menu.kind.recorded".
std::string kindLabel(SessionKind kind, const AppStrings& strings);

// The menu row of one index entry and its metadata. Without metadata: the
// entry's kind label, 0 minutes, no speakers, not viewed, pending.
RecentRow recentRow(const SessionRef& ref, const std::optional<SessionMeta>& meta, const AppStrings& strings);

// Whole minutes of a duration in seconds, rounded toward zero; 0 when negative.
std::int64_t wholeMinutes(std::int64_t durationSeconds);

struct SessionInfo {
    std::string kind;
    std::string time; // "HH:mm" in the system's time zone
    std::string duration; // "notif.transcriptReady.duration.minutes"
    std::int64_t speakers = 0;
    bool operator==(const SessionInfo&) const = default;
};
// Without metadata: kind "call", empty time and duration, 0 speakers.
SessionInfo sessionInfo(const std::optional<SessionMeta>& meta, const AppStrings& strings);
SessionInfo readSessionInfo(const std::filesystem::path& folder, const AppStrings& strings);

// The first folder entry (listing order) whose name begins with "source.";
// else the metadata's external path when a regular file is there; else nothing.
std::optional<std::filesystem::path> sessionSource(const std::filesystem::path& folder,
                                                   const std::optional<SessionMeta>& meta);

} // namespace SessionSummary
} // namespace ostrel

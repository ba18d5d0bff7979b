// A session's metadata document ("meta.json"): how the session came to be,
// where its audio came from and how far its transcription has got. The only
// code that turns the document into bytes and back; SessionMetaFile reads and
// writes it on disk.
#pragma once

#include "OstrelCore/Sessions/SessionKind.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using SessionDate = std::chrono::system_clock::time_point;

// A document that cannot be decoded (or a record that cannot be encoded).
class SessionMetaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SessionMeta {
    struct Source {
        std::optional<std::string> appId;
        std::optional<std::string> appName;
        std::optional<std::string> originalFilename;
        bool externalSource = false;
        std::optional<std::string> externalPath;
        std::string sha256;
        std::int64_t sizeBytes = 0;
        bool operator==(const Source&) const = default;
    };

    struct Audio {
        std::string format;
        std::int64_t channels = 0;
        std::string channelLayout;
        std::int64_t sampleRate = 0;
        std::int64_t bitrateKbps = 0;
        bool operator==(const Audio&) const = default;
    };

    struct Transcript {
        enum class Status { pending, ready, failed };

        struct FilteredCounters {
            std::int64_t count = 0;
            std::int64_t silentAudio = 0;
            std::int64_t attractorPhrase = 0;
            std::int64_t periodicRepeat = 0;
            std::optional<std::int64_t> doubledClause;
            bool operator==(const FilteredCounters&) const = default;
        };

        struct Redaction {
            bool applied = false;
            std::vector<std::string> engines;
            std::map<std::string, std::int64_t> spans; // by redaction category raw value
            bool operator==(const Redaction&) const = default;
        };

        Status status = Status::pending;
        std::optional<SessionDate> completedAt;
        std::optional<std::string> sttEngine;
        std::optional<std::string> sttModel;
        std::optional<std::string> diarizationEngine;
        std::optional<std::int64_t> speakersCount;
        std::optional<std::string> error;
        std::optional<FilteredCounters> filtered;
        std::optional<Redaction> redaction;
        bool operator==(const Transcript&) const = default;

        static std::string_view rawValue(Status status);
        // Exactly "pending", "ready" or "failed".
        static std::optional<Status> statusFromRawValue(std::string_view raw);
    };

    std::int64_t schemaVersion = 1;
    std::string id;
    SessionKind kind = SessionKind::recorded;
    SessionDate createdAt;
    std::optional<SessionDate> endedAt;
    std::int64_t durationSeconds = 0;
    std::string language;
    Source source;
    Audio audio;
    Transcript transcript;
    bool viewed = false;
    // The recording lost audio (a track could not be written in full): what
    // the session holds is not the whole call. Key "incomplete", written only
    // when true; readers that do not know it ignore it.
    bool incomplete = false;

    bool operator==(const SessionMeta&) const = default;

    // Pretty-printed UTF-8 JSON, keys sorted, dates to the whole second in UTC
    // ("2026-06-09T14:05:00Z"), absent optionals left out. The same record
    // always gives the same bytes.
    static std::string encode(const SessionMeta& meta);
    // Strict: a missing or null required key, a wrong JSON type, an unknown kind
    // or status, or a date not of the form above fails the whole document with
    // SessionMetaError. A null optional equals an absent one; unknown keys are
    // ignored.
    static SessionMeta decode(std::string_view bytes);
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction cut (towards the past).
std::string formatSessionDate(SessionDate date);
// Exactly that form with a valid calendar date in a SessionDate's range; nothing otherwise.
std::optional<SessionDate> parseSessionDate(std::string_view text);

} // namespace ostrel

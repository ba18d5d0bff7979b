// Counts the cases where call detection from per-process activity and from
// the default devices disagree about a call start, keeps the last few, and
// persists them in the user defaults. The activity monitor records; the audio
// diagnostics window shows the summary and copies the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class UserDefaults;

struct DetectionStats {
    struct Divergence {
        std::string direction; // "process-only" or "device-only"
        bool explained = false; // device-only: some process held the microphone
        std::vector<std::string> families;
        std::chrono::system_clock::time_point at;
        bool operator==(const Divergence&) const = default;
    };

    static constexpr std::size_t maxRecent = 20;
    static constexpr std::string_view defaultsKey = "com.vendrix.Ostrel.detectionStats";

    int64_t processOnlyStarts = 0;
    int64_t deviceOnlyExplained = 0;
    int64_t deviceOnlyUnexplained = 0;
    std::vector<Divergence> recent; // oldest first

    void record(Divergence divergence);
    std::string summary() const;
    std::string report() const;

    // Missing or undecodable data gives empty statistics.
    static DetectionStats load(const UserDefaults& defaults);
    // An encoding failure leaves the stored value as it was.
    void save(UserDefaults& defaults) const;

    // The stored form: JSON with "at" in seconds since 2001-01-01T00:00:00Z.
    std::string encode() const;
    static std::optional<DetectionStats> decode(std::string_view bytes);

    bool operator==(const DetectionStats&) const = default;
};

} // namespace ostrel

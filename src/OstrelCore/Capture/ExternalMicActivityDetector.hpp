// Decides, during a recording, whether the call application still holds the
// microphone, from the list of processes that hold it; reports its release
// (end of call) and its return. Time arrives with each sample. Used by the
// activity monitor and the audio diagnostics window.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class ExternalMicActivityDetector {
public:
    struct Holder {
        std::string id; // a canonical application identifier, or "pid:" and the process number
        bool isKnownCallApp = false;
        bool operator==(const Holder&) const = default;
        auto operator<=>(const Holder&) const = default;
    };
    enum class Event { released, acquired };

    ExternalMicActivityDetector(double releaseDebounce, double acquireDebounce, double minHoldSeconds);

    void reset();
    // A holder counts when it is a known call application, was there at the
    // first sample (the seed), or has held for minHoldSeconds without a break.
    std::optional<Event> ingest(double t, const std::vector<Holder>& holders);
    std::optional<Event> ingest(double t, bool externalActive);

    std::optional<bool> confirmed() const { return confirmed_; }

private:
    double releaseDebounce_;
    double acquireDebounce_;
    double minHoldSeconds_;

    std::optional<bool> confirmed_;
    std::optional<double> pendingSince_;
    bool pendingValue_ = false;
    std::map<std::string, double, std::less<>> firstSeen_;
    std::set<std::string, std::less<>> seedIdentities_;
    bool seeded_ = false;
};

std::string_view name(ExternalMicActivityDetector::Event event);

} // namespace ostrel

/*
 * Counts detection divergences, keeps a bounded list of recent ones, and stores all of it as JSON
 * in user defaults. record updates the counters by direction and trims the list, while summary and
 * report turn it into text. encode and decode round-trip the JSON with times stored as seconds
 * since the reference date. load falls back to empty statistics on anything unreadable, and save
 * leaves stored data alone when encoding fails.
 */
#include "OstrelCore/Capture/DetectionStats.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace ostrel {
namespace {

// 2001-01-01T00:00:00Z, the reference date of the stored "at".
constexpr double referenceEpoch = 978307200.0;
// Stored times beyond ±200 years of the reference are clamped: the clock's
// nanosecond range ends in 2262 and converting past it is undefined.
constexpr double maxOffset = 200.0 * 365.25 * 86400;

// Returns floating-point seconds since the reference date; a time before that date gives a
// negative value.
double secondsSinceReference(std::chrono::system_clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count() - referenceEpoch;
}

std::chrono::system_clock::time_point fromReference(double seconds)
{
    // Clamping first keeps the duration_cast within the clock's range, so even a stored 1e300
    // converts as +200 years.
    seconds = std::clamp(seconds, -maxOffset, maxOffset);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds + referenceEpoch)));
}

std::string internetTime(std::chrono::system_clock::time_point at)
{
    // Floors to whole seconds, dropping any fraction, and formats in UTC. The 32-byte buffer fits
    // the 20 characters of a timestamp with a four-digit year.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// A count: an integer, or a number without fraction that fits.
std::optional<int64_t> countOf(const nlohmann::json& v)
{
    if (v.is_number_integer())
        return v.get<int64_t>();
    if (v.is_number_unsigned())
        return v.get<uint64_t>() <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(v.get<uint64_t>())) : std::nullopt;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A float counts only when it has no fraction and lies within about ±9.2e18, just inside
        // the int64 range. So 3.0 gives 3, while 3.5 and 1e19 are refused.
        if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return int64_t(d);
    }
    return std::nullopt;
}

} // namespace

void DetectionStats::record(Divergence divergence)
{
    // Only the two known directions touch a counter, but an entry with any other direction is
    // still kept in recent.
    if (divergence.direction == "process-only")
        ++processOnlyStarts;
    else if (divergence.direction == "device-only")
        ++(divergence.explained ? deviceOnlyExplained : deviceOnlyUnexplained);
    recent.push_back(std::move(divergence));
    // Drops the oldest entries so that at most maxRecent remain, with the newest last.
    if (recent.size() > maxRecent)
        recent.erase(recent.begin(), recent.end() - maxRecent);
}

std::string DetectionStats::summary() const
{
    return "process-only: " + std::to_string(processOnlyStarts) +
           ", device-only explained: " + std::to_string(deviceOnlyExplained) +
           ", unexplained (backstop): " + std::to_string(deviceOnlyUnexplained);
}

std::string DetectionStats::report() const
{
    std::string out = "Ostrel detection divergences - " + summary();
    for (const auto& d : recent) {
        out += "\n" + internetTime(d.at) + " " + d.direction;
        // Only device-only entries say whether they were explained. The families follow
        // comma-separated, as in "families=a,b".
        if (d.direction == "device-only")
            out += d.explained ? " (explained)" : " (UNEXPLAINED)";
        out += " families=";
        for (std::size_t i = 0; i < d.families.size(); ++i)
            out += (i ? "," : "") + d.families[i];
    }
    return out;
}

std::string DetectionStats::encode() const
{
    nlohmann::json recentJSON = nlohmann::json::array();
    for (const auto& d : recent)
        recentJSON.push_back({{"direction", d.direction},
                              {"explained", d.explained},
                              {"families", d.families},
                              {"at", secondsSinceReference(d.at)}});
    const nlohmann::json document = {{"processOnlyStarts", processOnlyStarts},
                                     {"deviceOnlyExplained", deviceOnlyExplained},
                                     {"deviceOnlyUnexplained", deviceOnlyUnexplained},
                                     {"recent", recentJSON}};
    return document.dump(); // throws on text that is not UTF-8
}

std::optional<DetectionStats> DetectionStats::decode(std::string_view bytes)
{
    // With exceptions off, parse returns a discarded value on bad input. That value is not an
    // object, so malformed text gives nullopt.
    const auto document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    DetectionStats stats;
    // Every counter is required and must read as a whole number, so one missing or fractional
    // field rejects the whole document.
    for (auto [key, field] : {std::pair{"processOnlyStarts", &stats.processOnlyStarts},
                              std::pair{"deviceOnlyExplained", &stats.deviceOnlyExplained},
                              std::pair{"deviceOnlyUnexplained", &stats.deviceOnlyUnexplained}}) {
        const auto it = document.find(key);
        if (it == document.end())
            return std::nullopt;
        const auto count = countOf(*it);
        if (!count)
            return std::nullopt;
        *field = *count;
    }
    const auto recent = document.find("recent");
    // recent must exist and be an array, even if empty. Any malformed entry or non-string family
    // rejects the whole document instead of skipping that entry.
    if (recent == document.end() || !recent->is_array())
        return std::nullopt;
    for (const auto& entry : *recent) {
        if (!entry.is_object())
            return std::nullopt;
        const auto direction = entry.find("direction");
        const auto explained = entry.find("explained");
        const auto families = entry.find("families");
        const auto at = entry.find("at");
        if (direction == entry.end() || !direction->is_string() || explained == entry.end() ||
            !explained->is_boolean() || families == entry.end() || !families->is_array() || at == entry.end() ||
            !at->is_number())
            return std::nullopt;
        Divergence d;
        d.direction = direction->get<std::string>();
        d.explained = explained->get<bool>();
        for (const auto& family : *families) {
            if (!family.is_string())
                return std::nullopt;
            d.families.push_back(family.get<std::string>());
        }
        // at may be any JSON number; it is read as a double and clamped on the way back to a time
        // point.
        d.at = fromReference(at->get<double>());
        stats.recent.push_back(std::move(d));
    }
    return stats;
}

DetectionStats DetectionStats::load(const UserDefaults& defaults)
{
    const auto bytes = defaults.data(defaultsKey);
    if (!bytes)
        return {};
    // Missing data and undecodable data both give empty statistics, so a corrupt store starts
    // counting again from zero.
    return decode(*bytes).value_or(DetectionStats{});
}

void DetectionStats::save(UserDefaults& defaults) const
{
    std::string bytes;
    try {
        bytes = encode();
    } catch (const nlohmann::json::exception&) {
        return; // nothing to write that would read back; keep what is stored
    }
    try {
        // A store failure derived from std::exception is logged here and not rethrown.
        defaults.setData(defaultsKey, bytes);
    } catch (const std::exception& e) {
        ostrelLog(std::string("detect: statistics not saved: ") + e.what()); // runs on the monitor's thread
    }
}

} // namespace ostrel

#include "OstrelCore/Settings/EULAAcceptance.hpp"

#include <ctime>

namespace ostrel::EULAAcceptance {

bool isAccepted(const UserDefaults& defaults)
{
    const auto value = defaults.object(versionKey);
    return value && value->is_string() && value->get_ref<const std::string&>() == currentVersion;
}

void recordAcceptance(UserDefaults& defaults, std::chrono::system_clock::time_point at)
{
    defaults.set(versionKey, std::string(currentVersion));
    defaults.set(acceptedAtKey, iso8601(at));
}

std::string iso8601(std::chrono::system_clock::time_point at)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm {};
    if (!gmtime_r(&t, &tm))
        return {};
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

} // namespace ostrel::EULAAcceptance

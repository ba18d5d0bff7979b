/*
 * Reads and records the licence consent in the user defaults: isAccepted compares the stored
 * version text, and recordAcceptance writes the version and then the time.
 */
#include "OstrelCore/Settings/EULAAcceptance.hpp"

#include "OstrelCore/Sessions/SessionMeta.hpp"

namespace ostrel::EULAAcceptance {

bool isAccepted(const UserDefaults& defaults)
{
    const auto value = defaults.object(versionKey);
    // A value of any other kind under the key, such as a number or data, counts as not accepted.
    return value && value->is_string() && value->get_ref<const std::string&>() == currentVersion;
}

void recordAcceptance(UserDefaults& defaults, std::chrono::system_clock::time_point at)
{
    defaults.set(versionKey, std::string(currentVersion));
    defaults.set(acceptedAtKey, iso8601(at));
}

// The same whole-second UTC form as session documents.
std::string iso8601(std::chrono::system_clock::time_point at) { return formatSessionDate(at); }

} // namespace ostrel::EULAAcceptance

/*
 * Decides at launch whether to register the agent. It compares the service program's
 * modification-time marker with the one stored in the defaults and asks the AgentManager for its
 * status. Exceptions from the manager and the defaults become log lines or fallback values. The
 * marker is stored only after a registration succeeds, so a failed attempt is retried at the next
 * launch.
 */
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"

#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <charconv>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel {

ServiceAgentRegistrar::ServiceAgentRegistrar(AgentManager& agent, UserDefaults& defaults,
                                             std::filesystem::path serviceExecutable)
    : agent_(agent), defaults_(defaults), executable_(std::move(serviceExecutable))
{
}

std::string ServiceAgentRegistrar::markerText(std::int64_t seconds, std::uint32_t nanoseconds)
{
    // Example: 1781013959 s and 500000000 ns give 1781013959.5, printed as "1781013959.5". At this
    // size a double keeps only about microsecond resolution.
    const double value = static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // to_chars fails only when the buffer is too small; the empty result then reads as an
    // unreadable program.
    if (result.ec != std::errc())
        return {};
    return std::string(buffer, result.ptr);
}

std::string ServiceAgentRegistrar::marker(const std::filesystem::path& file)
{
    if (file.empty())
        return {};
    struct statx info {};
    // statx can succeed without filling the modification time, so the mask is checked as well.
    if (statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME, &info) != 0 || !(info.stx_mask & STATX_MTIME))
        return {};
    return markerText(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
}

AgentStatus ServiceAgentRegistrar::statusOrNotRegistered()
{
    try {
        return agent_.status();
    } catch (...) {
        return AgentStatus::notRegistered;
    }
}

bool ServiceAgentRegistrar::registerServiceAgent()
{
    const std::string current = marker(executable_);
    std::optional<std::string> stored;
    try {
        // A throwing read counts as no stored marker, the same as a first launch.
        stored = defaults_.string(markerKey);
    } catch (...) {
    }
    // True only when both markers exist and differ. A first launch or an unreadable program gives
    // false.
    const bool changed = stored && !current.empty() && *stored != current;

    // An unreadable program never counts as enabled, so it is always registered again.
    const bool enabled = statusOrNotRegistered() == AgentStatus::enabled && !current.empty();
    const bool sameMarker = stored && *stored == current;
    if (enabled && sameMarker) {
        ostrelLog("service agent: already registered for this build (status=enabled)");
        return changed;
    }
    // An old registration is removed only when the markers differ or none is stored. With the same
    // marker but a status other than enabled, registration is retried directly.
    if (!sameMarker) {
        try {
            (void)agent_.unregisterAgent(); // a failed unregistration changes nothing here
        } catch (...) {
        }
    }

    AgentFailure failure;
    try {
        failure = agent_.registerAgent();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // The status is read again after the attempt, only for the log lines.
    const int status = static_cast<int>(statusOrNotRegistered());
    if (failure) {
        ostrelLog("service agent: register FAILED (status=" + std::to_string(status) + "): " + *failure);
        SystemLog::write("OstrelService agent registration: " + *failure);
        return changed;
    }
    try {
        defaults_.set(markerKey, current);
    } catch (...) {
        ostrelLog("service agent: cannot store the marker: " + describeException(std::current_exception()));
    }
    ostrelLog("service agent: registered (status=" + std::to_string(status) + ")");
    return changed;
}

} // namespace ostrel

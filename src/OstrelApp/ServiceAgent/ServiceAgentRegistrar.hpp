// Registers OstrelService as the user's agent at every launch, and again when
// the service program changed since the last registration (an update installs
// it with a fresh modification time), so the agent runs the current program.
// Main thread; never throws.
#pragma once

#include "OstrelApp/ServiceAgent/AgentManager.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel {

class UserDefaults;

class ServiceAgentRegistrar {
public:
    static constexpr const char* markerKey = "com.vendrix.Ostrel.serviceHelperMarker";

    // serviceExecutable: UnixLinkConnector::serviceExecutable() in the program.
    ServiceAgentRegistrar(AgentManager& agent, UserDefaults& defaults, std::filesystem::path serviceExecutable);

    // Registers (or re-registers) the agent as the stored marker and the
    // agent's status require, logging "service agent: ..." lines. Returns true
    // when a stored marker exists and the program's current one differs
    // (whether or not registration then succeeded).
    bool registerServiceAgent();

    // The program's modification time (statx) as the shortest fixed decimal
    // of seconds since 1970 ("1781013959.5", "1781013959"); empty when unreadable.
    static std::string marker(const std::filesystem::path& file);
    static std::string markerText(std::int64_t seconds, std::uint32_t nanoseconds);

private:
    AgentStatus statusOrNotRegistered();

    AgentManager& agent_;
    UserDefaults& defaults_;
    std::filesystem::path executable_;
};

} // namespace ostrel

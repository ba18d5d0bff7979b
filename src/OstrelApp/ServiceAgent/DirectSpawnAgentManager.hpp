// The agent where no systemd user manager runs: nothing can be registered,
// and the service client's own start of the service (UnixLinkConnector's
// spawn) keeps the service reachable.
#pragma once

#include "OstrelApp/ServiceAgent/AgentManager.hpp"

namespace ostrel {

class DirectSpawnAgentManager final : public AgentManager {
public:
    static constexpr const char* unavailable = "systemd user manager not available; the service is started on demand";

    AgentStatus status() override { return AgentStatus::notRegistered; }
    AgentFailure registerAgent() override { return unavailable; }
    AgentFailure unregisterAgent() override { return unavailable; }
};

} // namespace ostrel

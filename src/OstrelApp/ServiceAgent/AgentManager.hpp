// The platform's registration of OstrelService as the user's background
// agent "com.vendrix.OstrelService.plist". Implemented over the systemd user
// manager (SystemdUserAgentManager) or, without one, by DirectSpawnAgentManager.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The agent's status numbers, as the registration log lines print them.
enum class AgentStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

// A failed step's description; nothing on success.
using AgentFailure = std::optional<std::string>;

class AgentManager {
public:
    static constexpr const char* agentName = "com.vendrix.OstrelService.plist";

    virtual ~AgentManager() = default;
    virtual AgentStatus status() = 0;
    virtual AgentFailure registerAgent() = 0;
    virtual AgentFailure unregisterAgent() = 0;
};

} // namespace ostrel

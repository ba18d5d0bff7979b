// The agent as systemd user units: the socket and service units written into
// the user's unit folder, enabled and started through the user manager. The
// agent counts as enabled only when the socket unit is enabled and the
// installed service unit starts this very program; units left by another
// install are not ours.
#pragma once

#include "OstrelApp/ServiceAgent/AgentManager.hpp"
#include "OstrelApp/ServiceAgent/SystemdManager.hpp"

#include <filesystem>

namespace ostrel {

class SystemdUserAgentManager final : public AgentManager {
public:
    // unitDir: default Paths::systemdUserUnitsDir().
    SystemdUserAgentManager(SystemdManager& manager, std::filesystem::path executable,
                            std::filesystem::path unitDir = {});

    AgentStatus status() override;
    // Writes both units (atomically, 0644), then Reload, EnableUnitFiles and
    // StartUnit of the socket. Stops at the first failure.
    AgentFailure registerAgent() override;
    // Stops the service (a socket-activated one keeps running its old program
    // otherwise) and the socket, disables the socket and removes both files.
    // Goes through every step; reports the first failure.
    AgentFailure unregisterAgent() override;

private:
    bool installedServiceIsOurs() const;

    SystemdManager& manager_;
    std::filesystem::path executable_;
    std::filesystem::path unitDir_;
};

} // namespace ostrel

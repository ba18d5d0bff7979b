// The systemd user manager (org.freedesktop.systemd1 on the session bus, which
// is the user bus under systemd) over QtDBus, blocking calls from the main
// thread. agentManagerFor picks the agent registration the desktop offers:
// the systemd units when someone owns org.freedesktop.systemd1, else the
// client's own start of the service.
#pragma once

#include "OstrelApp/ServiceAgent/AgentManager.hpp"
#include "OstrelApp/ServiceAgent/SystemdManager.hpp"

#include <filesystem>
#include <memory>

namespace ostrel {

class QtDBusSystemdManager final : public SystemdManager {
public:
    // Whether the session bus is there and a manager owns its name.
    static bool available();
    // SystemdUserAgentManager over a QtDBusSystemdManager when available(),
    // else DirectSpawnAgentManager.
    static std::unique_ptr<AgentManager> agentManagerFor(const std::filesystem::path& serviceExecutable);

    SystemdReply reload() override;
    SystemdReply enableUnitFiles(const std::vector<std::string>& files) override;
    SystemdReply disableUnitFiles(const std::vector<std::string>& files) override;
    SystemdReply startUnit(const std::string& name) override;
    SystemdReply stopUnit(const std::string& name) override;
    SystemdReply unitFileState(const std::string& file) override;
};

} // namespace ostrel

// The few methods of the systemd user manager (org.freedesktop.systemd1.Manager
// on the user bus) that the agent registration calls. The QtDBus form is
// QtDBusSystemdManager (Desktop); tests use fakes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct SystemdReply {
    // The D-Bus error name and message of a failed call; empty name = success.
    std::string errorName;
    std::string errorMessage;
    // GetUnitFileState's answer ("enabled", "disabled", ...).
    std::string value;

    bool ok() const { return errorName.empty(); }
    static SystemdReply success(std::string value = {}) { return {{}, {}, std::move(value)}; }
    static SystemdReply failure(std::string name, std::string message) { return {std::move(name), std::move(message), {}}; }
};

class SystemdManager {
public:
    virtual ~SystemdManager() = default;
    virtual SystemdReply reload() = 0;
    virtual SystemdReply enableUnitFiles(const std::vector<std::string>& files) = 0;
    virtual SystemdReply disableUnitFiles(const std::vector<std::string>& files) = 0;
    // mode "replace", as systemctl does.
    virtual SystemdReply startUnit(const std::string& name) = 0;
    virtual SystemdReply stopUnit(const std::string& name) = 0;
    virtual SystemdReply unitFileState(const std::string& file) = 0;
};

} // namespace ostrel

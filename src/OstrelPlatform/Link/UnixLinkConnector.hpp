// Opens the application's link to the service socket. When nobody listens it
// starts the service itself (a detached `OstrelService --listen PATH`, once)
// and waits for it while that process lives; under systemd the socket unit
// answers instead.
#pragma once

#include "OstrelCore/ServiceLink/LinkTransport.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace ostrel {

class UnixLinkConnector : public LinkConnector {
public:
    struct Options {
        std::filesystem::path socketPath;
        // The service program to start on demand; none = never start one.
        std::optional<std::filesystem::path> serviceExecutable;
        // A service on its way up that the caller started itself (a test's
        // child): waited for as one this connector started.
        std::optional<pid_t> startingService;
        // The longest wait for an answer while the service started lives (a
        // busy machine may take many seconds to load it), and for a greeting.
        std::chrono::milliseconds startLimit{std::chrono::seconds(120)};
        // Whether the socket's owner may be talked to (tests inject refusals).
        std::function<bool(uid_t)> acceptPeer;
    };

    explicit UnixLinkConnector(Options options);
    // Socket from Paths::serviceSocket(), service from serviceExecutable().
    static std::shared_ptr<UnixLinkConnector> makeDefault();
    // OSTREL_SERVICE_EXEC, else OstrelService beside the running program or
    // under the install prefix (bin/, libexec/ostrel/).
    static std::optional<std::filesystem::path> serviceExecutable();

    std::unique_ptr<LinkChannel> connect(LinkHandlers handlers, std::stop_token stop) override;

private:
    int tryConnect() const; // fd, or -1 with errno set
    // The service's hello, or nothing when none came.
    static std::optional<ServiceWire::Hello> awaitHello(int fd, std::chrono::steady_clock::time_point deadline,
                                                        const std::stop_token& stop);
    // The service started, detached; throws when it could not be (its exec failed).
    ProcessHandle startService() const;

    Options options_;
};

} // namespace ostrel

// A service a test started itself, reached as the application reaches one it
// started: the client tries to connect while that process lives.
#pragma once

#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include <filesystem>
#include <memory>

#include <sys/types.h>

namespace ostrel::test {

// A connector to `socket` that waits for the process `service` while it starts.
std::shared_ptr<UnixLinkConnector> connectorWhileStarting(const std::filesystem::path& socket, pid_t service);

// Whether the service answers a ping once it is up; false when it ended first.
bool answersOnceUp(const std::filesystem::path& socket, pid_t service);

} // namespace ostrel::test

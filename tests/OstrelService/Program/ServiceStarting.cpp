/*
 * Builds a connector that knows the pid of a service process the test launched itself, and pings
 * that service through a client over it.
 */
#include "ServiceStarting.hpp"

#include "OstrelCore/ServiceLink/ServiceClient.hpp"

namespace ostrel::test {

std::shared_ptr<UnixLinkConnector> connectorWhileStarting(const std::filesystem::path& socket, pid_t service)
{
    UnixLinkConnector::Options options;
    options.socketPath = socket;
    options.startingService = service;
    return std::make_shared<UnixLinkConnector>(options);
}

bool answersOnceUp(const std::filesystem::path& socket, pid_t service)
{
    ServiceClient client(connectorWhileStarting(socket, service));
    try {
        return client.pingSync() == "ok";
    } catch (const std::exception&) {
        // Any thrown failure of connecting or pinging is read as no answer, so it never escapes
        // into the calling test.
        return false;
    }
}

} // namespace ostrel::test

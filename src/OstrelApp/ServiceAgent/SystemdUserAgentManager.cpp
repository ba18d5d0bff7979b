/*
 * Implements AgentManager over a SystemdManager. Registration writes the rendered socket and
 * service units into the user unit directory, then reloads, enables the socket and starts it.
 * Unregistration stops both units, disables the socket and deletes both files. status reports
 * enabled only when the socket's unit file state is "enabled" and the installed service file holds
 * exactly the ExecStart line this executable would get, so units written for another program path
 * count as not registered. Manager failures come back as AgentFailure text naming the method.
 */
#include "OstrelApp/ServiceAgent/SystemdUserAgentManager.hpp"

#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

AgentFailure failed(std::string_view method, const SystemdReply& reply)
{
    if (reply.ok())
        return std::nullopt;
    // The error message is preferred, with the D-Bus error name used when the message is empty.
    return std::string(method) + " failed: " + (reply.errorMessage.empty() ? reply.errorName : reply.errorMessage);
}

bool isMissingUnit(const std::string& errorName)
{
    // Either error name means the unit file is absent, which status reports as notFound rather
    // than notRegistered.
    return errorName == "org.freedesktop.DBus.Error.FileNotFound" || errorName == "org.freedesktop.systemd1.NoSuchUnit";
}

} // namespace

SystemdUserAgentManager::SystemdUserAgentManager(SystemdManager& manager, fs::path executable, fs::path unitDir)
    : manager_(manager),
      executable_(std::move(executable)),
      unitDir_(unitDir.empty() ? Paths::systemdUserUnitsDir() : std::move(unitDir))
{
}

AgentStatus SystemdUserAgentManager::status()
{
    const SystemdReply reply = manager_.unitFileState(std::string(SystemdUnitFiles::socketName));
    if (!reply.ok())
        return isMissingUnit(reply.errorName) ? AgentStatus::notFound : AgentStatus::notRegistered;
    if (reply.value != "enabled" || !installedServiceIsOurs())
        return AgentStatus::notRegistered;
    return AgentStatus::enabled;
}

bool SystemdUserAgentManager::installedServiceIsOurs() const
{
    // A path that refusal rejects could not have been written by registerAgent, and execStartLine
    // would throw on it, so it is checked first.
    if (SystemdUnitFiles::refusal(executable_.native()))
        return false;
    const std::string expected = SystemdUnitFiles::execStartLine(executable_);
    const auto text = FileIO::readBounded(unitDir_ / SystemdUnitFiles::serviceName, 64 * 1024);
    // No text from readBounded counts as not ours.
    if (!text)
        return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // CRLF line endings are tolerated.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only a whole-line exact match counts; extra spaces or other quoting make the unit not
        // ours.
        if (line == expected)
            return true;
    }
    return false;
}

AgentFailure SystemdUserAgentManager::registerAgent()
{
    SystemdUnitFiles::Units units;
    try {
        // render throws UnitPathError before any file is written. This throw and any failed write
        // are returned as text, never thrown.
        units = SystemdUnitFiles::render(executable_);
        std::error_code error;
        fs::create_directories(unitDir_, error);
        if (error)
            return "cannot create " + unitDir_.string() + ": " + error.message();
        // The socket unit is written first; if the service write then fails, the new socket file
        // stays.
        FileIO::writeAtomically(unitDir_ / SystemdUnitFiles::socketName, units.socket, 0644);
        FileIO::writeAtomically(unitDir_ / SystemdUnitFiles::serviceName, units.service, 0644);
    } catch (...) {
        return describeException(std::current_exception());
    }
    const std::string socket(SystemdUnitFiles::socketName);
    // Reload comes before enable so systemd sees the new files, and the first failing call ends
    // the sequence.
    if (auto failure = failed("Reload", manager_.reload()))
        return failure;
    if (auto failure = failed("EnableUnitFiles", manager_.enableUnitFiles({socket})))
        return failure;
    // Only the socket is enabled and started; the service unit is neither enabled nor started
    // here.
    return failed("StartUnit", manager_.startUnit(socket));
}

AgentFailure SystemdUserAgentManager::unregisterAgent()
{
    const std::string socket(SystemdUnitFiles::socketName);
    const std::string service(SystemdUnitFiles::serviceName);
    // Unregistration runs every step even after a failure and returns only the first failure.
    AgentFailure first;
    const auto keep = [&](AgentFailure failure) {
        if (failure && !first)
            first = std::move(failure);
    };
    keep(failed("StopUnit", manager_.stopUnit(service)));
    keep(failed("StopUnit", manager_.stopUnit(socket)));
    keep(failed("DisableUnitFiles", manager_.disableUnitFiles({socket})));
    for (const std::string& name : {socket, service}) {
        std::error_code error;
        // fs::remove reports no error for a missing file, so units that are already gone are not
        // failures.
        fs::remove(unitDir_ / name, error);
        if (error)
            keep("cannot remove " + (unitDir_ / name).string() + ": " + error.message());
    }
    return first;
}

} // namespace ostrel

/*
 * Turns each systemd Manager method into a blocking session-bus call through one helper, which
 * converts the reply into a SystemdReply. An error reply keeps its name and message; a success
 * keeps a string first argument when there is one. available asks the bus daemon whether
 * org.freedesktop.systemd1 has an owner, and agentManagerFor uses that answer to choose between
 * the systemd-backed agent manager and direct spawning.
 */
#include "OstrelApp/Desktop/QtDBusSystemdManager.hpp"

#include "OstrelApp/ServiceAgent/DirectSpawnAgentManager.hpp"
#include "OstrelApp/ServiceAgent/SystemdUserAgentManager.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

namespace ostrel {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.systemd1");
const QString objectPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

QStringList toList(const std::vector<std::string>& files)
{
    QStringList list;
    for (const std::string& file : files)
        list << QString::fromStdString(file);
    return list;
}

SystemdReply call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, managerInterface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        QString name = reply.errorName();
        // A reply that is not a normal answer may carry no error name; the generic Failed name
        // keeps failure() from receiving an empty one.
        if (name.isEmpty())
            name = QStringLiteral("org.freedesktop.DBus.Error.Failed");
        return SystemdReply::failure(name.toStdString(), reply.errorMessage().toStdString());
    }
    // Only GetUnitFileState's answer is read; a string first argument is checked.
    const QVariantList values = reply.arguments();
    if (!values.isEmpty() && values.first().metaType().id() == QMetaType::QString)
        return SystemdReply::success(values.first().toString().toStdString());
    return SystemdReply::success();
}

} // namespace

bool QtDBusSystemdManager::available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The ownership check is itself a bus call; a reply that fails counts as not available.
    const auto owned = bus.interface()->isServiceRegistered(serviceName);
    return owned.isValid() && owned.value();
}

std::unique_ptr<AgentManager> QtDBusSystemdManager::agentManagerFor(const std::filesystem::path& serviceExecutable)
{
    if (!available())
        return std::make_unique<DirectSpawnAgentManager>();
    // The agent manager owns the bus adapter it talks through.
    class Owning final : public AgentManager {
    public:
        // bus_ is declared before agent_, so it already exists when agent_ is built from it, and
        // it is destroyed after agent_.
        explicit Owning(const std::filesystem::path& executable) : agent_(bus_, executable) {}
        AgentStatus status() override { return agent_.status(); }
        AgentFailure registerAgent() override { return agent_.registerAgent(); }
        AgentFailure unregisterAgent() override { return agent_.unregisterAgent(); }

    private:
        QtDBusSystemdManager bus_;
        SystemdUserAgentManager agent_;
    };
    return std::make_unique<Owning>(serviceExecutable);
}

SystemdReply QtDBusSystemdManager::reload() { return call(QStringLiteral("Reload"), {}); }

SystemdReply QtDBusSystemdManager::enableUnitFiles(const std::vector<std::string>& files)
{
    // runtime false (persistent), force true: replace links a former install left.
    return call(QStringLiteral("EnableUnitFiles"), {toList(files), false, true});
}

SystemdReply QtDBusSystemdManager::disableUnitFiles(const std::vector<std::string>& files)
{
    // runtime false, matching the persistent links that enableUnitFiles creates.
    return call(QStringLiteral("DisableUnitFiles"), {toList(files), false});
}

SystemdReply QtDBusSystemdManager::startUnit(const std::string& name)
{
    // In replace mode, a conflicting queued job for the unit gives way to this one.
    return call(QStringLiteral("StartUnit"), {QString::fromStdString(name), QStringLiteral("replace")});
}

SystemdReply QtDBusSystemdManager::stopUnit(const std::string& name)
{
    return call(QStringLiteral("StopUnit"), {QString::fromStdString(name), QStringLiteral("replace")});
}

SystemdReply QtDBusSystemdManager::unitFileState(const std::string& file)
{
    // The state string in the answer, such as enabled or disabled, is what call() keeps as the
    // success value.
    return call(QStringLiteral("GetUnitFileState"), {QString::fromStdString(file)});
}

} // namespace ostrel

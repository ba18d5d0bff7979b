/*
 * Fakes the desktop portal's GlobalShortcuts interface on its own named session-bus connection,
 * owning org.freedesktop.portal.Desktop and handling every message to the portal path and its
 * subpaths itself. CreateSession and BindShortcuts each reply with a request path and then at once
 * emit a successful Response on it; BindShortcuts records each shortcut id with its preferred
 * trigger. activate emits Activated for the session path the last CreateSession built, so a
 * session must exist first. Counters record the interface's calls, created sessions and session
 * closes; when built with offered false, every GlobalShortcuts call gets an UnknownMethod error.
 */
#include "Fakes/FakePortal/FakeGlobalShortcuts.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace ostrel::test {

namespace {

// A connection of its own lets the fake own the portal name apart from the test's default
// connection and drop it by disconnecting.
const QString shortcutsConnection = QStringLiteral("fake-global-shortcuts");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The caller's part of a request or session path: ":1.42" -> "1_42".
QString senderPart(const QString& sender)
{
    QString part = sender;
    if (part.startsWith(QLatin1Char(':')))
        part.remove(0, 1);
    return part.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Inside a virtual object the options dictionary arrives still marshalled as a QDBusArgument, so
// it is demarshalled here; anything else falls back to toMap.
QVariantMap mapOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

FakeGlobalShortcuts::FakeGlobalShortcuts(bool offered)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, shortcutsConnection)), offered_(offered)
{
    // Stays false if either the path or the name is already taken.
    registered_ = bus_.registerVirtualObject(portalPath, this, QDBusConnection::SubPath) &&
                  bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakeGlobalShortcuts::~FakeGlobalShortcuts()
{
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(shortcutsConnection);
}

QString FakeGlobalShortcuts::introspect(const QString&) const { return {}; }

void FakeGlobalShortcuts::respond(const QString& requestPath, const QVariantMap& results)
{
    // Response code 0 means the request succeeded.
    auto signal = QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                             QStringLiteral("Response"));
    signal << uint(0) << results;
    bus_.send(signal);
}

bool FakeGlobalShortcuts::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    const QString member = message.member();
    // Checked before the path filter so that Close on a session path below the portal path is
    // answered; every such Close is counted whatever its path.
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        ++closes_;
        bus_.send(message.createReply());
        return true;
    }
    // Returning false leaves other messages to the connection's default handling.
    if (message.interface() != shortcutsInterface || message.path() != portalPath)
        return false;
    ++calls_;
    if (!offered_) {
        bus_.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such interface")));
        return true;
    }
    const QVariantList args = message.arguments();
    // For sender ":1.42" this is "/org/freedesktop/portal/desktop/request/1_42/"; the caller's
    // handle_token completes it.
    const QString requestBase = portalPath + QStringLiteral("/request/") + senderPart(message.service()) + "/";
    if (member == QLatin1String("CreateSession") && args.size() == 1) {
        const QVariantMap options = mapOf(args[0]);
        const QString requestPath = requestBase + options.value(QStringLiteral("handle_token")).toString();
        // Each CreateSession replaces the session that activate signals for.
        session_ = portalPath + QStringLiteral("/session/") + senderPart(message.service()) + "/" +
                   options.value(QStringLiteral("session_handle_token")).toString();
        ++sessions_;
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath))));
        // The reply goes out first, so the caller learns the request path before Response arrives
        // on it.
        respond(requestPath, {{QStringLiteral("session_handle"), session_}});
        return true;
    }
    if (member == QLatin1String("BindShortcuts") && args.size() == 4) {
        // Each BindShortcuts replaces all earlier bindings.
        bound_.clear();
        // The second argument is an array of (id, properties) structures.
        const auto shortcuts = args[1].value<QDBusArgument>();
        shortcuts.beginArray();
        while (!shortcuts.atEnd()) {
            QString id;
            QVariantMap properties;
            shortcuts.beginStructure();
            shortcuts >> id >> properties;
            shortcuts.endStructure();
            bound_[id] = properties.value(QStringLiteral("preferred_trigger")).toString();
        }
        shortcuts.endArray();
        // The fourth argument holds the options carrying handle_token.
        const QString requestPath = requestBase + mapOf(args[3]).value(QStringLiteral("handle_token")).toString();
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath))));
        respond(requestPath, {});
        return true;
    }
    // Any other method, or a known one with the wrong argument count, gets InvalidArgs.
    bus_.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unexpected call")));
    return true;
}

void FakeGlobalShortcuts::activate(const QString& id)
{
    auto signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
    // Arguments are the session, the shortcut id, a timestamp of 0 and empty options.
    signal << QVariant::fromValue(QDBusObjectPath(session_)) << id << qulonglong(0) << QVariantMap();
    bus_.send(signal);
}

} // namespace ostrel::test

/*
 * Talks to the notification server on the session bus and tracks which unique name currently owns
 * the service, since signal filtering, permission and the cached capabilities all depend on it.
 * The owner is read synchronously by readOwner before permission and capability queries, and
 * NameOwnerChanged updates it in between. Any change of owner drops the cached capabilities. post
 * reads capabilities once when none are cached, then sends Notify asynchronously and reports the
 * server's id, or nothing on an error. ActionInvoked and NotificationClosed are forwarded only
 * when their sender matches the stored owner.
 */
#include "OstrelApp/Desktop/FdoNotificationBackend.hpp"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

namespace ostrel {

namespace {

// GetCapabilities is answered by the server itself: a stuck one must not
// hold the main thread for the default 25 s.
constexpr int capabilitiesTimeoutMs = 1000;

} // namespace

FdoNotificationBackend::FdoNotificationBackend(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus)
{
    // NameOwnerChanged from the bus daemon keeps owner_ current between synchronous reads; the
    // slot ignores every name but the service's.
    bus_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                 SLOT(nameOwnerChanged(QString, QString, QString)));
    // Any sender: the slots keep what the owner sent and drop the rest.
    bus_.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface), QStringLiteral("ActionInvoked"),
                 this, SLOT(actionInvoked(uint, QString, QDBusMessage)));
    bus_.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface),
                 QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint, QDBusMessage)));
    // Read once here so fromOwner can accept signals before any name change arrives.
    readOwner();
}

void FdoNotificationBackend::readOwner()
{
    const QString previous = owner_;
    // Cleared first so that a missing bus interface or a failed lookup leaves no owner rather than
    // a stale one.
    owner_.clear();
    if (bus_.interface()) {
        const QDBusReply<QString> reply = bus_.interface()->serviceOwner(QString::fromLatin1(service));
        if (reply.isValid())
            owner_ = reply.value();
    }
    // Capabilities belong to one server, so any different owner needs them read again, including
    // going from a server to none.
    if (owner_ != previous)
        capabilities_.reset();
}

void FdoNotificationBackend::nameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (name != QLatin1String(service))
        return;
    // Compared before owner_ is overwritten; an empty newOwner means the server left, which also
    // drops the cache.
    if (newOwner != owner_)
        capabilities_.reset();
    owner_ = newOwner;
    // Also when a fresh read already found this owner: the change is news to the listener.
    if (onServiceChanged)
        onServiceChanged();
}

bool FdoNotificationBackend::fromOwner(const QDBusMessage& message) const
{
    // The empty check stops a message with no sender from matching an absent owner.
    return !owner_.isEmpty() && message.service() == owner_;
}

void FdoNotificationBackend::actionInvoked(uint id, const QString& key, const QDBusMessage& message)
{
    if (fromOwner(message) && onAction)
        onAction(id, key.toStdString());
}

void FdoNotificationBackend::notificationClosed(uint id, uint, const QDBusMessage& message)
{
    if (fromOwner(message) && onClosed)
        onClosed(id);
}

NotificationAuthorization FdoNotificationBackend::authorizationStatus()
{
    // Read synchronously on every call, so the answer reflects the bus now rather than the last
    // signal.
    readOwner();
    if (!owner_.isEmpty())
        return NotificationAuthorization::authorized;
    // No running owner: an activatable name means the bus can start a server on demand, so
    // permission is still open.
    if (bus_.interface()) {
        const QDBusReply<QStringList> names = bus_.interface()->activatableServiceNames();
        if (names.isValid() && names.value().contains(QString::fromLatin1(service)))
            return NotificationAuthorization::notDetermined;
    }
    return NotificationAuthorization::denied;
}

std::set<std::string> FdoNotificationBackend::capabilities()
{
    readOwner();
    // Dropped first so that a failed call below caches an empty set rather than the old server's
    // list.
    capabilities_.reset();
    std::set<std::string> caps;
    // With no owner nothing is cached, so the next post asks again.
    if (owner_.isEmpty())
        return caps;
    // Asked of the owner by its unique name, so a server that replaces it
    // meanwhile is not taken for it.
    auto call = QDBusMessage::createMethodCall(owner_, QString::fromLatin1(path), QString::fromLatin1(interface),
                                               QStringLiteral("GetCapabilities"));
    // Blocks the main thread for at most one second; a timeout or an error reply leaves the set
    // empty.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, capabilitiesTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().first().canConvert<QStringList>()) {
        for (const auto& cap : reply.arguments().first().toStringList())
            caps.insert(cap.toStdString());
    }
    // Cached even when empty, so post does not block again until the owner changes.
    capabilities_ = caps;
    return caps;
}

bool FdoNotificationBackend::requestAuthorization()
{
    if (!bus_.interface())
        return false;
    // Waits for the bus to activate the name, then confirms that a server now owns it, so a start
    // that left no owner reports false.
    const auto reply = bus_.interface()->startService(QString::fromLatin1(service));
    return reply.isValid() && authorizationStatus() == NotificationAuthorization::authorized;
}

bool FdoNotificationBackend::openSystemSettings()
{
    // Tried in order, the GNOME panel before the KDE one; the first program found on PATH that
    // starts wins.
    const QList<QPair<QString, QStringList>> candidates = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}},
    };
    for (const auto& [program, arguments] : candidates) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty() && QProcess::startDetached(found, arguments))
            return true;
    }
    return false;
}

void FdoNotificationBackend::post(const NotificationRequest& request, PostDone done)
{
    // Only on the first post and after an owner change; this is the call that can block for up to
    // a second.
    if (!capabilities_)
        capabilities();
    // Without a cache or without body-markup the body goes out as written; with markup it is
    // escaped so the server does not read it as tags.
    const bool markup = capabilities_ && capabilities_->count("body-markup") > 0;
    const std::string body = markup ? markupEscaped(request.body) : request.body;

    QStringList actions;
    // Notify takes actions as one flat list alternating key and title, so two actions become four
    // entries.
    for (const auto& action : request.actions)
        actions << QString::fromStdString(action.key) << QString::fromStdString(action.title);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(appId));
    hints.insert(QStringLiteral("category"), QStringLiteral("x-ostrel.") + QString::fromStdString(request.category));
    // Urgency is a byte: 2 (critical) for time-sensitive requests, 1 (normal) otherwise; 0 (low)
    // is never sent.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(uchar(request.level == InterruptionLevel::timeSensitive ? 2 : 1)));

    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                               QString::fromLatin1(interface), QStringLiteral("Notify"));
    // Notify's argument order: app name, replaces id 0 (always a new banner), icon from the app
    // id, summary, body, actions, hints, and timeout -1 for the server's default.
    call << QString::fromLatin1(appName) << uint(0) << QString::fromLatin1(appId)
         << QString::fromStdString(request.title) << QString::fromStdString(body) << actions << hints << int(-1);
    // Addressed to the well-known name rather than owner_, so the bus routes it to whichever
    // server holds the name.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // The watcher is parented to this object and freed on the next turn; done is called once,
        // with the id or with nothing on an error reply.
        w->deleteLater();
        if (!done)
            return;
        if (reply.isError())
            done(std::nullopt);
        else
            done(reply.value());
    });
}

void FdoNotificationBackend::close(std::uint32_t id)
{
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                               QString::fromLatin1(interface), QStringLiteral("CloseNotification"));
    call << uint(id);
    // No reply is awaited; the banner going away shows up later as NotificationClosed.
    bus_.send(call);
}

} // namespace ostrel

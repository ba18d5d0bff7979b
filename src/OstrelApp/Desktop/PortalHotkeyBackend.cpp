/*
 * Binds the application's global shortcuts through the desktop portal's GlobalShortcuts interface.
 * bind updates the name-to-combination table and, unless a request is out, schedules a renew on
 * the next event-loop turn. renew closes any session and, when the table is non-empty, sends
 * CreateSession. onSessionCreated then sends BindShortcuts with the whole table, and
 * onShortcutsBound ends the cycle, renewing again if the table changed meanwhile. Each portal call
 * answers twice: the reply carries a Request object path, and the result arrives later as that
 * Request's Response signal, which request and awaitResponse route to the phase's slot.
 */
#include "OstrelApp/Desktop/PortalHotkeyBackend.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/KeySymbols.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace ostrel {

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    // The table's name; it comes back as the id in Activated, where onActivatedSignal looks it up.
    QString id;
    QVariantMap properties;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::PortalShortcut)

namespace ostrel {

// Found by argument-dependent lookup, so in the type's namespace.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    // Written as a struct, so a list of these goes out as a(sa{sv}); operator>> must read the same
    // fields in the same order.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr int callTimeoutMs = 10000;

QString textOf(const QVariant& value)
{
    // Only a variant holding a QDBusObjectPath itself is read as a path; anything else, a plain
    // string included, goes through toString.
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalHotkeyBackend::PortalHotkeyBackend(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    // Both the element and the list type must be registered before bindShortcuts can send the list
    // as a D-Bus argument.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The slot's types are looked up by name: QDBusObjectPath has one only once registered.
    qRegisterMetaType<QDBusObjectPath>();
    // Connected once for the object's lifetime rather than per session; onActivatedSignal filters
    // presses by the current session path.
    if (!bus_.connect(service, path, interface, QStringLiteral("Activated"), this,
                      SLOT(onActivatedSignal(QDBusObjectPath, QString, qulonglong, QVariantMap))))
        ostrelLog("hotkeys: cannot follow the desktop portal's Activated signal; global shortcuts will not fire");
}

PortalHotkeyBackend::~PortalHotkeyBackend() { closeSession(); }

void PortalHotkeyBackend::setOnActivated(Activated activated) { onActivated_ = std::move(activated); }

void PortalHotkeyBackend::bind(std::string_view name, const std::optional<KeyCombination>& combination)
{
    const auto found = table_.find(name);
    // With a combination, unchanged means the name already maps to it; without one, unchanged
    // means the name is already absent, so found is valid when erase runs below.
    const bool same = combination ? (found != table_.end() && found->second == *combination) : found == table_.end();
    if (same)
        return;
    if (combination)
        table_.insert_or_assign(std::string(name), *combination);
    else
        table_.erase(found);
    // Once the portal has proved to lack GlobalShortcuts, the table still follows changes but
    // nothing is sent.
    if (phase_ == Phase::unavailable)
        return;
    // While creating, bindShortcuts will read the current table and clear dirty_; while binding,
    // onShortcutsBound sees dirty_ and renews.
    if (phase_ == Phase::creating || phase_ == Phase::binding)
        dirty_ = true;
    else
        schedule();
}

void PortalHotkeyBackend::schedule()
{
    // Both shortcuts arrive one after the other at start: one session for both.
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { renew(); });
}

void PortalHotkeyBackend::renew()
{
    // Every renew starts again from no session, because a session binds its shortcuts only once.
    scheduled_ = false;
    dirty_ = false;
    closeSession();
    phase_ = Phase::idle;
    if (!table_.empty())
        createSession();
}

void PortalHotkeyBackend::closeSession()
{
    if (session_.isEmpty())
        return;
    const auto close = QDBusMessage::createMethodCall(service, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                      QStringLiteral("Close"));
    // The reply is not awaited, so neither renew nor the destructor waits on the portal.
    bus_.call(close, QDBus::NoBlock);
    session_.clear();
}

// A counter makes each token, and so each request path, distinct: the third call gives
// ostrel_hotkeys_3.
QString PortalHotkeyBackend::nextToken() { return QStringLiteral("ostrel_hotkeys_%1").arg(++tokens_); }

void PortalHotkeyBackend::awaitResponse(const QString& requestPath, const char* slot)
{
    request_ = requestPath;
    bus_.connect(service, request_, requestInterface, QStringLiteral("Response"), this, slot);
}

void PortalHotkeyBackend::stopAwaiting(const char* slot)
{
    if (!request_.isEmpty())
        bus_.disconnect(service, request_, requestInterface, QStringLiteral("Response"), this, slot);
    request_.clear();
}

// The request's object path is known before the call, so the Response
// cannot arrive before anyone listens for it.
static QString requestPathFor(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    // The unique bus name loses its leading colon and has dots turned to underscores: ":1.42"
    // gives .../request/1_42/ostrel_hotkeys_1.
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalHotkeyBackend::request(const QDBusMessage& call, const QString& token, const char* slot,
                                  std::function<void(const QDBusError&)> failed)
{
    // Each request bumps the generation; a reply that finishes after a later request was sent is
    // ignored, so it cannot unhook that request's Response.
    const int generation = ++requests_;
    awaitResponse(requestPathFor(bus_, token), slot);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, slot, generation, failed = std::move(failed)](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *done;
                if (generation != requests_)
                    return;
                if (reply.isError()) {
                    stopAwaiting(slot);
                    failed(reply.error());
                    return;
                }
                // An older portal may choose its own request path.
                if (reply.value().path() != request_) {
                    stopAwaiting(slot);
                    awaitResponse(reply.value().path(), slot);
                }
            });
}

void PortalHotkeyBackend::createSession()
{
    phase_ = Phase::creating;
    const QString token = nextToken();
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CreateSession"));
    // One token names both the Request object and the session handle.
    call << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}};
    request(call, token, SLOT(onSessionCreated(uint, QVariantMap)), [this](const QDBusError& error) {
        phase_ = Phase::unavailable;
        ostrelLog("hotkeys: global shortcuts are unavailable: the desktop portal offers no GlobalShortcuts (" +
                  error.name().toStdString() + "); running without them");
    });
}

void PortalHotkeyBackend::onSessionCreated(uint response, const QVariantMap& results)
{
    stopAwaiting(SLOT(onSessionCreated(uint, QVariantMap)));
    if (phase_ != Phase::creating)
        return;
    const QString session = textOf(results.value(QStringLiteral("session_handle")));
    // A refusal leaves the phase idle rather than unavailable, so the next bind schedules another
    // attempt.
    if (response != 0 || session.isEmpty()) {
        phase_ = Phase::idle;
        ostrelLog("hotkeys: the desktop portal refused a shortcuts session (response " + std::to_string(response) +
                  "); running without global shortcuts");
        return;
    }
    session_ = session;
    bindShortcuts();
}

void PortalHotkeyBackend::bindShortcuts()
{
    // dirty_ is cleared here because the table is read just below: changes made while creating are
    // already part of this call.
    phase_ = Phase::binding;
    dirty_ = false;
    const QString token = nextToken();
    QList<PortalShortcut> shortcuts;
    for (const auto& [name, combination] : table_) {
        const std::string description = AppStrings::shared().text("settings.shortcut." + name);
        shortcuts.push_back({QString::fromStdString(name),
                             {{QStringLiteral("description"), QString::fromStdString(description)},
                              {QStringLiteral("preferred_trigger"),
                               QString::fromStdString(KeySymbol::portalTrigger(combination))}}});
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("BindShortcuts"));
    // Arguments in order: the session handle, the shortcuts as a(sa{sv}), an empty parent-window
    // string, and options carrying the handle_token.
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    request(call, token, SLOT(onShortcutsBound(uint, QVariantMap)), [this](const QDBusError& error) {
        phase_ = Phase::idle;
        ostrelLog("hotkeys: the desktop portal did not bind the shortcuts (" + error.name().toStdString() + ": " +
                  error.message().toStdString() + ")");
    });
}

void PortalHotkeyBackend::onShortcutsBound(uint response, const QVariantMap&)
{
    stopAwaiting(SLOT(onShortcutsBound(uint, QVariantMap)));
    if (phase_ != Phase::binding)
        return;
    // A nonzero response still ends the cycle in bound, so settled() can report true; only a later
    // table change triggers another attempt.
    phase_ = Phase::bound;
    if (response != 0)
        ostrelLog("hotkeys: the desktop portal did not bind the shortcuts (response " + std::to_string(response) + ")");
    // Changes made during binding were not in this call; renew closes the session and binds the
    // full table in a new one.
    if (dirty_)
        renew();
}

void PortalHotkeyBackend::onActivatedSignal(const QDBusObjectPath& session, const QString& id, qulonglong,
                                            const QVariantMap&)
{
    // Presses from an earlier session, or arriving when no session exists, are dropped, as are ids
    // no longer in the table.
    if (session_.isEmpty() || session.path() != session_)
        return;
    const std::string name = id.toStdString();
    if (table_.find(name) != table_.end() && onActivated_)
        onActivated_(name);
}

} // namespace ostrel

// Global shortcuts through the desktop portal's GlobalShortcuts (Wayland):
// one session, the shortcuts bound in it with their preferred triggers
// ("LOGO+SHIFT+L"), Activated for a press. A change closes the session and
// binds the whole table in a new one (a session binds once). A portal without
// the interface is logged once and the application goes on without
// shortcuts. Asynchronous throughout; main thread.
#pragma once

#include "OstrelApp/HotkeyBackend.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <map>
#include <string>

namespace ostrel {

class PortalHotkeyBackend final : public QObject, public HotkeyBackend {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.GlobalShortcuts";

    explicit PortalHotkeyBackend(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalHotkeyBackend() override;

    void setOnActivated(Activated activated) override;
    void bind(std::string_view name, const std::optional<KeyCombination>& combination) override;
    // The compositor keeps the session's shortcuts (taking them back would
    // mean a new session, which may ask the user again): their presses still
    // arrive, and Hotkeys drops them.
    void setSuspended(bool) override {}

    // False once the portal turned out not to offer global shortcuts.
    bool available() const { return phase_ != Phase::unavailable; }
    // The current table is bound in a session (or there is nothing to bind).
    bool settled() const { return (phase_ == Phase::bound || phase_ == Phase::idle) && !scheduled_ && !dirty_; }

private slots:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onShortcutsBound(uint response, const QVariantMap& results);
    void onActivatedSignal(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                           const QVariantMap& options);

private:
    enum class Phase { idle, creating, binding, bound, unavailable };

    void schedule();
    void renew();
    void closeSession();
    void createSession();
    void bindShortcuts();
    // Sends a call that answers through a Request's Response (to the slot);
    // failed runs when the call itself fails.
    void request(const QDBusMessage& call, const QString& token, const char* slot,
                 std::function<void(const QDBusError&)> failed);
    // Waits for the Response of the request at requestPath with the slot.
    void awaitResponse(const QString& requestPath, const char* slot);
    void stopAwaiting(const char* slot);
    QString nextToken();

    QDBusConnection bus_;
    std::map<std::string, KeyCombination, std::less<>> table_;
    Activated onActivated_;
    Phase phase_ = Phase::idle;
    QString session_;
    QString request_; // the request whose Response is awaited
    bool scheduled_ = false;
    bool dirty_ = false; // the table changed while a request was out
    int tokens_ = 0;
    int requests_ = 0; // the latest call's number: an older call's reply is stale
};

} // namespace ostrel

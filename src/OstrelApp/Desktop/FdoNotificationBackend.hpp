// Banners through org.freedesktop.Notifications on the session bus.
// Permission: a server owns the name (authorised), the name is activatable
// (not determined), or neither (denied); asking for it starts the service.
// Every post is a new banner (replaces_id 0) from "Ostrel" with the category
// as an "x-ostrel." hint and the urgency of its level; bodies are escaped for
// servers that read markup. ActionInvoked and NotificationClosed count only
// when the current owner of the name sent them (the bus is shared by every
// program of the session). A change of the name's owner is reported as it
// comes. Main thread.
#pragma once

#include "OstrelApp/NotificationBackend.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {

class FdoNotificationBackend : public QObject, public NotificationBackend {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";
    static constexpr const char* appName = "Ostrel";
    static constexpr const char* appId = "com.vendrix.Ostrel";

    explicit FdoNotificationBackend(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    NotificationAuthorization authorizationStatus() override;
    std::set<std::string> capabilities() override;
    bool requestAuthorization() override;
    bool openSystemSettings() override;
    void post(const NotificationRequest& request, PostDone done) override;
    void close(std::uint32_t id) override;

    // The unique name of the server that owns the name now (empty: none).
    const QString& owner() const { return owner_; }

private slots:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void actionInvoked(uint id, const QString& key, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    bool fromOwner(const QDBusMessage& message) const;
    void readOwner();

    QDBusConnection bus_;
    QString owner_;
    // The capabilities of the current owner, once read.
    std::optional<std::set<std::string>> capabilities_;
};

} // namespace ostrel

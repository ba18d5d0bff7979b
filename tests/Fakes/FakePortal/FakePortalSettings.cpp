/*
 * Serves a settings table keyed by (namespace, key) pairs. ReadOne and Read both go through
 * lookUp, which counts the call and, for a pair not in the table, answers the caller's D-Bus
 * message with NotFound through the QDBusContext. The returned empty value is then not sent as a
 * reply. The constructor claims the object path and then the name; the destructor releases both
 * and drops the named connection.
 */
#include "Fakes/FakePortal/FakePortalSettings.hpp"

#include <QDBusError>

namespace ostrel::test {

namespace {

// The fake's connection has this name, so it is separate from the default session connection, and
// the destructor disconnects by the same name.
const QString settingsConnection = QStringLiteral("fake-portal-settings");

} // namespace

FakePortalSettings::FakePortalSettings(bool readOne)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, settingsConnection)), readOne_(readOne)
{
    // The name is only requested after the object is registered; registered_ is false if either
    // step fails.
    registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                  bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakePortalSettings::~FakePortalSettings()
{
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(settingsConnection);
}

void FakePortalSettings::put(const QString& ns, const QString& key, const QVariant& value)
{
    values_[{ns, key}] = value;
}

void FakePortalSettings::set(const QString& ns, const QString& key, const QVariant& value)
{
    put(ns, key, value);
    emit SettingChanged(ns, key, QDBusVariant(value));
}

bool FakePortalSettings::lookUp(const QString& ns, const QString& key, QVariant& value)
{
    // The counter rises for hits and misses alike. A ReadOne refused as unknown never gets here
    // and is not counted.
    ++reads_;
    const auto found = values_.constFind({ns, key});
    if (found == values_.constEnd()) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return false;
    }
    value = *found;
    return true;
}

QDBusVariant FakePortalSettings::ReadOne(const QString& ns, const QString& key)
{
    if (!readOne_) {
        sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
        return {};
    }
    QVariant value;
    if (!lookUp(ns, key, value))
        return {};
    return QDBusVariant(value);
}

QDBusVariant FakePortalSettings::Read(const QString& ns, const QString& key)
{
    QVariant value;
    if (!lookUp(ns, key, value))
        return {};
    // The older portal form is the value inside a variant inside a variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
}

} // namespace ostrel::test

// A settings portal for tests: org.freedesktop.portal.Desktop on a session-bus
// connection of its own, serving org.freedesktop.portal.Settings at
// /org/freedesktop/portal/desktop from a table the test fills. set() changes a
// value and emits SettingChanged. With readOne false it is an older portal:
// ReadOne is an unknown method and Read wraps the value in two variants.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QPair>

namespace ostrel::test {

class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortalSettings(bool readOne = true);
    ~FakePortalSettings() override;

    // Whether the fake owns the portal's name.
    bool registered() const { return registered_; }
    // Serves a value from now on, without a signal.
    void put(const QString& ns, const QString& key, const QVariant& value);
    // Changes a value and emits SettingChanged.
    void set(const QString& ns, const QString& key, const QVariant& value);
    int reads() const { return reads_; }

public slots:
    QDBusVariant ReadOne(const QString& ns, const QString& key);
    QDBusVariant Read(const QString& ns, const QString& key);

signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    bool lookUp(const QString& ns, const QString& key, QVariant& value);

    QDBusConnection bus_;
    bool readOne_;
    bool registered_ = false;
    int reads_ = 0;
    QMap<QPair<QString, QString>, QVariant> values_;
};

} // namespace ostrel::test

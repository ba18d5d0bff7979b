// A global-shortcuts portal for tests: org.freedesktop.portal.Desktop on a
// session-bus connection of its own, serving org.freedesktop.portal.GlobalShortcuts.
// CreateSession and BindShortcuts answer at once, then emit their request's
// Response; Session.Close is counted; activate() emits Activated for the
// latest session. With offered false every call fails as an unknown method,
// as a portal without the interface answers.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMap>
#include <QString>

namespace ostrel::test {

class FakeGlobalShortcuts : public QDBusVirtualObject {
public:
    explicit FakeGlobalShortcuts(bool offered = true);
    ~FakeGlobalShortcuts() override;

    bool registered() const { return registered_; }
    // The latest BindShortcuts: shortcut id -> preferred trigger.
    QMap<QString, QString> bound() const { return bound_; }
    int calls() const { return calls_; }
    int sessions() const { return sessions_; }
    int closes() const { return closes_; }
    void activate(const QString& id);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respond(const QString& requestPath, const QVariantMap& results);

    QDBusConnection bus_;
    bool offered_;
    bool registered_ = false;
    int calls_ = 0;
    int sessions_ = 0;
    int closes_ = 0;
    QString session_;
    QMap<QString, QString> bound_;
};

} // namespace ostrel::test

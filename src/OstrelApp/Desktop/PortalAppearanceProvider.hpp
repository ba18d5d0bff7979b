// The desktop's appearance from the settings portal
// (org.freedesktop.portal.Settings on the session bus):
//   "org.freedesktop.appearance" "color-scheme": 1 dark, 2 light; 0, another
//     value or no answer: the application palette's Window lightness below
//     0.5 is dark (followed on palette changes);
//   "org.gnome.desktop.interface" "enable-animations" false: Reduce Motion.
// Reduce Transparency has no desktop setting here: always off.
// The first reads are asynchronous (the palette decides until they answer);
// SettingChanged is followed for as long as the provider lives. Main thread.
#pragma once

#include "OstrelApp/AppearanceProvider.hpp"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace ostrel {

class PortalAppearanceProvider : public QObject, public AppearanceProvider {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    explicit PortalAppearanceProvider(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Whether both first reads have answered (a value or an error).
    bool settled() const { return pending_ == 0; }

    // A setting's value as the portal sends it: the variant, unwrapped of
    // every D-Bus variant around it (Read wraps it twice).
    static QVariant unwrap(const QVariant& value);
    // color-scheme as a number 0..2 (anything else: no preference, 0).
    static unsigned colorScheme(const QVariant& value);
    // enable-animations, when it is a boolean.
    static std::optional<bool> enableAnimations(const QVariant& value);

private slots:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void read(const QString& ns, const QString& key, bool readOne);
    void take(const QString& ns, const QString& key, const QVariant& value);
    void update();

    QDBusConnection bus_;
    int pending_ = 0;
    unsigned colorScheme_ = 0;
    std::optional<bool> enableAnimations_;
    bool schemeChanged_ = false;     // a SettingChanged came before the first read's answer
    bool animationsChanged_ = false;
};

} // namespace ostrel

/*
 * Publishes the desktop's dark-mode and reduced-motion preferences, read from the settings portal
 * and the application palette. The constructor starts asynchronous reads of the color scheme and
 * the animation setting and listens for SettingChanged. Every answer, change signal or palette
 * change recomputes the appearance in update and publishes it. A change signal marks its key so
 * that a slower first answer cannot overwrite it. Where the portal gives no scheme preference, the
 * palette's window color decides.
 */
#include "OstrelApp/Desktop/PortalAppearanceProvider.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace ostrel {

namespace {

const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
constexpr int callTimeoutMs = 5000;

bool paletteIsDark()
{
    // Without a GUI application there is no palette to read, so the answer is not dark.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    // Window lightness below one half counts as dark, e.g. #303030 has lightness about 0.19.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

PortalAppearanceProvider::PortalAppearanceProvider(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus))
{
    // Palette changes matter whenever the scheme is 0, because the palette decides then.
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    if (bus_.isConnected()) {
        bus_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        read(appearanceNamespace, colorSchemeKey, true);
        read(interfaceNamespace, animationsKey, true);
    }
    // Publishes at once with what is known, before any answer arrives.
    update();
}

QVariant PortalAppearanceProvider::unwrap(const QVariant& value)
{
    QVariant result = value;
    // Bounded: a hostile reply cannot nest variants without end anyway, but
    // there is no reason to follow more than a few.
    for (int depth = 0; depth < 8 && result.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        result = result.value<QDBusVariant>().variant();
    return result;
}

unsigned PortalAppearanceProvider::colorScheme(const QVariant& value)
{
    const QVariant plain = unwrap(value);
    const int type = plain.metaType().id();
    // Only integer types count, so a string "1" gives 0, no preference.
    if (type != QMetaType::UInt && type != QMetaType::Int)
        return 0;
    const qlonglong number = plain.toLongLong();
    // 1 and 2 pass through; any other number, e.g. 3, collapses to 0.
    return number == 1 || number == 2 ? unsigned(number) : 0;
}

std::optional<bool> PortalAppearanceProvider::enableAnimations(const QVariant& value)
{
    const QVariant plain = unwrap(value);
    // nullopt means unknown, which update treats as leaving motion on.
    if (plain.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return plain.toBool();
}

void PortalAppearanceProvider::read(const QString& ns, const QString& key, bool readOne)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    call << ns << key;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), this);
    // Each read counts in pending_ until its answer is handled.
    ++pending_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ns, key, readOne](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() == QDBusMessage::ErrorMessage && readOne &&
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            // A portal older than ReadOne: the same setting through Read.
            read(ns, key, false);
            --pending_;
            return;
        }
        --pending_;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            take(ns, key, reply.arguments().constFirst());
        } else if (reply.type() == QDBusMessage::ErrorMessage &&
                   reply.errorName() != QLatin1String("org.freedesktop.portal.Error.NotFound")) {
            ostrelLog("app: appearance: no " + key.toStdString() + " from the settings portal (" +
                      reply.errorName().toStdString() + ")");
        }
        // Recomputed even after an error, so the palette fallback is published.
        update();
    });
}

void PortalAppearanceProvider::take(const QString& ns, const QString& key, const QVariant& value)
{
    // A change signalled while the first read was under way is newer than its answer.
    if (ns == appearanceNamespace && key == colorSchemeKey && !schemeChanged_)
        colorScheme_ = colorScheme(value);
    else if (ns == interfaceNamespace && key == animationsKey && !animationsChanged_)
        enableAnimations_ = enableAnimations(value);
}

void PortalAppearanceProvider::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
{
    if (ns == appearanceNamespace && key == colorSchemeKey) {
        // A signal always applies and marks its key, so a first-read answer that arrives later is
        // ignored.
        colorScheme_ = colorScheme(value.variant());
        schemeChanged_ = true;
    } else if (ns == interfaceNamespace && key == animationsKey) {
        enableAnimations_ = enableAnimations(value.variant());
        animationsChanged_ = true;
    } else {
        // Other settings leave the appearance unchanged and publish nothing.
        return;
    }
    update();
}

bool PortalAppearanceProvider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        update();
    // Returns false so the application still receives the event.
    return false;
}

void PortalAppearanceProvider::update()
{
    Appearance appearance;
    // Scheme 1 is dark, 2 is light, and 0 defers to the palette.
    appearance.isDark = colorScheme_ == 1 || (colorScheme_ == 0 && paletteIsDark());
    // Only an explicit false reduces motion; an unknown setting (nullopt) leaves it on.
    appearance.reduceMotion = enableAnimations_ == false;
    // Never reported as reduced here.
    appearance.reduceTransparency = false;
    publish(appearance);
}

} // namespace ostrel

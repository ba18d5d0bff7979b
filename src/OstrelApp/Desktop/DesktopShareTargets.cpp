/*
 * Share actions for a file on the Linux desktop: open it with an application the user picks
 * through the desktop portal, reveal it through the file viewer, or put its URL on the clipboard.
 * Opening falls back to the URL opener in two cases: when the portal cannot be reached before the
 * call, and when the asynchronous call fails.
 */
#include "OstrelApp/Desktop/DesktopShareTargets.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QClipboard>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace ostrel {

namespace {

QUrl urlOf(const std::filesystem::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

// Sends the call; `fallback` runs when it fails (no such service, an error reply).
void callOr(QDBusConnection& bus, const QDBusMessage& call, std::function<void()> fallback)
{
    // The watcher is parented to the application so it lives until the reply arrives. It deletes
    // itself on finish, whether the call failed or not.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, fallback = std::move(fallback), what = call.member()] {
                         if (watcher->isError()) {
                             ostrelLog("share: " + what.toStdString() + " failed ("
                                       + watcher->error().name().toStdString() + "), using the fallback");
                             fallback();
                         }
                         watcher->deleteLater();
                     });
}

} // namespace

DesktopShareTargets::DesktopShareTargets(FileViewer& viewer, QDBusConnection bus, UrlOpener openUrl)
    : viewer_(viewer),
      bus_(std::move(bus)),
      openUrl_(openUrl ? std::move(openUrl) : UrlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); }))
{
}

void DesktopShareTargets::openWith(const std::filesystem::path& file)
{
    const QUrl url = urlOf(file);
    // O_PATH opens only a handle to pass over D-Bus, with no read access. If the open fails, or
    // the bus is not connected, the URL opener is used directly and any opened descriptor is
    // closed.
    const int fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 || !bus_.isConnected()) {
        if (fd >= 0)
            ::close(fd);
        openUrl_(url);
        return;
    }
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.portal.OpenURI"),
                                               QStringLiteral("OpenFile"));
    QVariantMap options;
    // Setting "ask" to true requests that the portal let the user choose the application.
    options.insert(QStringLiteral("ask"), true);
    QDBusUnixFileDescriptor descriptor(fd); // duplicates it
    ::close(fd);
    // The portal's OpenFile takes a parent window identifier first, left empty here, then the
    // descriptor and the options.
    call << QString() << QVariant::fromValue(descriptor) << options;
    // The fallback keeps its own copies of the opener and the URL, since it can run after this
    // call has returned.
    callOr(bus_, call, [open = openUrl_, url] { open(url); });
}

void DesktopShareTargets::showInFolder(const std::filesystem::path& file) { viewer_.reveal(file); }

void DesktopShareTargets::copyFile(const std::filesystem::path& file)
{
    auto* data = new QMimeData;
    data->setUrls({urlOf(file)}); // text/uri-list
    // Only a URL list is offered, with no plain text; the clipboard takes ownership of data.
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace ostrel

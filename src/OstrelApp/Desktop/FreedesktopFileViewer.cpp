/*
 * Opens and reveals local files for the desktop. open hands the file's URL to QDesktopServices.
 * reveal checks that the file manager service is running or activatable, calls ShowItems
 * asynchronously, and falls back to opening the parent folder with xdg-open when the service is
 * absent or the call fails. Every reveal ends in one onRevealed report, true only when the file
 * manager answered without error.
 */
#include "OstrelApp/Desktop/FreedesktopFileViewer.hpp"

#include <QDesktopServices>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace ostrel {

FreedesktopFileViewer::FreedesktopFileViewer(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) { }

QString FreedesktopFileViewer::fileUri(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded);
}

void FreedesktopFileViewer::open(const std::filesystem::path& file)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void FreedesktopFileViewer::reveal(const std::filesystem::path& path)
{
    bool available = false;
    if (auto* daemon = bus_.interface()) {
        const QDBusReply<bool> owned = daemon->isServiceRegistered(QString::fromLatin1(service));
        const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
        // A running owner or an activatable name both count, since the bus can start the file
        // manager for the call.
        available = (owned.isValid() && owned.value()) ||
                    (activatable.isValid() && activatable.value().contains(QString::fromLatin1(service)));
    }
    if (!available) {
        openParent(path);
        return;
    }
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // A list of one URI and an empty startup id.
    call << QStringList{fileUri(path)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        const bool failed = w->isError();
        w->deleteLater();
        if (failed) {
            openParent(path);
            return;
        }
        if (onRevealed)
            onRevealed(true);
    });
}

void FreedesktopFileViewer::openParent(const std::filesystem::path& path)
{
    // A path with no parent, such as a bare relative file name, is opened itself.
    const auto parent = path.has_parent_path() ? path.parent_path() : path;
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(parent.string())});
    // Reported as false whether or not xdg-open could be started.
    if (onRevealed)
        onRevealed(false);
}

} // namespace ostrel

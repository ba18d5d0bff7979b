// Opens a file with its default application (QDesktopServices, which asks
// the portal or xdg-open). Reveals a file or folder through org.freedesktop.FileManager1.ShowItems
// (its percent-encoded file URI); without that service, or when the call
// fails, `xdg-open` opens the parent folder (an argument list, no shell).
// Main thread.
#pragma once

#include "OstrelApp/FileViewer.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace ostrel {

class FreedesktopFileViewer : public QObject, public FileViewer {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.FileManager1";

    explicit FreedesktopFileViewer(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void open(const std::filesystem::path& file) override;
    void reveal(const std::filesystem::path& path) override;

    // The URI ShowItems gets for a path.
    static QString fileUri(const std::filesystem::path& path);

    // After each reveal: whether the file manager took it (false: xdg-open
    // was started, or could not be).
    std::function<void(bool byFileManager)> onRevealed;

private:
    void openParent(const std::filesystem::path& path);

    QDBusConnection bus_;
};

} // namespace ostrel

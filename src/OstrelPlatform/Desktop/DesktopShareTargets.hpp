// The share menu's desktop side. Open With: the desktop portal's
// OpenURI.OpenFile with "ask" (the chooser), else the default application
// through QDesktopServices. Show in File Manager: FileManager1.ShowItems,
// else the parent folder opened. Copy File: the file's URL on the clipboard
// as text/uri-list. The bus calls are asynchronous; a fallback runs when the
// call fails. Main thread.
#pragma once

#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace ostrel {

class DesktopShareTargets final : public ShareTargets {
public:
    using UrlOpener = std::function<void(const QUrl&)>;
    // openUrl: the fallbacks' way to the default application (tests record it).
    explicit DesktopShareTargets(QDBusConnection bus = QDBusConnection::sessionBus(), UrlOpener openUrl = {});

    void openWith(const std::filesystem::path& file) override;
    void showInFolder(const std::filesystem::path& file) override;
    void copyFile(const std::filesystem::path& file) override;

private:
    QDBusConnection bus_;
    UrlOpener openUrl_;
};

} // namespace ostrel

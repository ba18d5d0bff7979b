// The share menu's desktop side. Open With: the desktop portal's
// OpenURI.OpenFile with "ask" (the chooser), asynchronous, else (no portal,
// an error reply) the default application through QDesktopServices. Show in
// File Manager: the frame's FileViewer. Copy File: the file's URL on the
// clipboard as text/uri-list. Main thread.
#pragma once

#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace ostrel {

class DesktopShareTargets final : public ShareTargets {
public:
    using UrlOpener = std::function<void(const QUrl&)>;
    // openUrl: the fallback's way to the default application (tests record it).
    explicit DesktopShareTargets(FileViewer& viewer, QDBusConnection bus = QDBusConnection::sessionBus(),
                                 UrlOpener openUrl = {});

    void openWith(const std::filesystem::path& file) override;
    void showInFolder(const std::filesystem::path& file) override;
    void copyFile(const std::filesystem::path& file) override;

private:
    FileViewer& viewer_;
    QDBusConnection bus_;
    UrlOpener openUrl_;
};

} // namespace ostrel

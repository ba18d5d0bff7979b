// The drop target for audio and video files. A tray icon takes no drops on
// Linux, so it watches a widget of the status window (which a left click on
// the icon opens): it is an event filter, so clicks still reach the widget's
// controls. It keeps the local files the import table accepts, flashes the
// widget and hands them to onDrop.
#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <vector>

class QMimeData;
class QVariantAnimation;
class QWidget;

namespace ostrel {

class StatusItemDropView final : public QObject {
public:
    using Files = std::vector<std::filesystem::path>;

    // Watches target (which owns the view).
    explicit StatusItemDropView(QWidget* target);

    std::function<void(const Files& files)> onDrop;

    // The accepted local files of a drag, in order, duplicates kept.
    static Files urlsFromDrag(const QMimeData* data);

    // The flash: 0.4 at a drop, back to 1.0 over flashMs.
    static constexpr int flashMs = 250;
    double opacity() const { return opacity_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOpacity(double value);

    QPointer<QWidget> target_;
    QVariantAnimation* flash_ = nullptr;
    double opacity_ = 1.0;
};

} // namespace ostrel

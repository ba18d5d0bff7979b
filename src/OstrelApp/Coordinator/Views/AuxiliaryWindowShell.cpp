/*
 * Builds the plain Qt window that hosts one auxiliary view. The spec functions fix each window's
 * title key, content size, minimum size and buttons. The constructor turns a spec into window
 * flags and sizing. setRoot swaps the single child in a margin-free vertical layout. bringToFront
 * centres the window on the primary screen on its first call only, then shows, raises and
 * activates it. closeEvent calls onWillClose before Qt's own handling.
 */
#include "OstrelApp/Coordinator/Views/AuxiliaryWindowShell.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Views/DesignColors.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace ostrel {

AuxiliaryWindowSpec AuxiliaryWindowSpec::onboarding()
{
    return {"win.onboarding", {600, 440}, std::nullopt, false, false};
}

AuxiliaryWindowSpec AuxiliaryWindowSpec::settings()
{
    return {"win.settings", {520, 560}, std::nullopt, false, true};
}

AuxiliaryWindowSpec AuxiliaryWindowSpec::help()
{
    return {"win.help", {560, 620}, QSize(480, 480), true, true};
}

AuxiliaryWindowSpec AuxiliaryWindowSpec::audioDiagnostics()
{
    return {"win.audioDiagnostics", {520, 600}, QSize(460, 420), true, true};
}

AuxiliaryWindowShell::AuxiliaryWindowShell(const AuxiliaryWindowSpec& spec)
{
    // CustomizeWindowHint drops the platform's default buttons. Only the hints added here show:
    // title and close always, minimize and maximize only when the spec asks for them.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (spec.minimizable)
        flags |= Qt::WindowMinimizeButtonHint;
    if (spec.resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromStdString(AppStrings::shared().text(spec.titleKey)));
    // A resizable window starts at the content size and can shrink to the minimum, if the spec has
    // one. Any other window is pinned by setFixedSize, so settings stays at 520 by 560.
    if (spec.resizable) {
        resize(spec.contentSize);
        if (spec.minimumSize)
            setMinimumSize(*spec.minimumSize);
    } else {
        setFixedSize(spec.contentSize);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DesignColors::tint(*this);
}

void AuxiliaryWindowShell::setRoot(QWidget* root)
{
    if (root_) {
        layout()->removeWidget(root_);
        // deleteLater frees the old root once control is back in the event loop, not while the
        // current call is still running.
        root_->deleteLater();
    }
    root_ = root;
    if (root_)
        layout()->addWidget(root_);
}

void AuxiliaryWindowShell::bringToFront()
{
    // The flag is set before the screen check. A window the user has moved does not jump back to
    // the centre when brought forward again, and without a primary screen centring is never tried
    // again.
    if (!centred_) {
        centred_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // A rectangle of the window's size is centred on the screen's available area. For a
            // 600 by 440 window on a 1920 by 1040 area, the top-left comes out at 660, 300.
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    // A minimized window is restored first, since show alone would leave it minimized.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void AuxiliaryWindowShell::closeEvent(QCloseEvent* event)
{
    if (onWillClose)
        onWillClose();
    QWidget::closeEvent(event);
}

} // namespace ostrel

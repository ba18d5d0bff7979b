/*
 * Shows a window with the status dot, the status text and its accessible description, the language
 * line, a drop slot, and a Menu button that opens the given menu below itself. refresh pulls every
 * value from the controller and repaints the dot; it runs at construction, on each show and on
 * each tick. The one-second ticker runs only while the window is visible and the controller
 * reports recording. updateTicker, called from refresh and hideEvent, starts or stops it.
 */
#include "OstrelPlatform/Desktop/StatusWindow.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// The status dot at twice the tray's size: hidden, or its colour at its
// steady opacity (a pulse shows at full).
class DotView final : public QWidget {
public:
    // The view keeps a reference to the controller and reads the dot on each paint, so the
    // controller must outlive it.
    explicit DotView(const MenuBarController& controller)
        : controller_(controller)
    {
        setFixedSize(12, 12);
        setObjectName(QStringLiteral("statusDot"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const DotAppearance& dot = controller_.dot();
        if (!dot.visible)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor colour = QColor::fromRgbF(float(dot.color.red), float(dot.color.green), float(dot.color.blue));
        // opacityAt(0) gives the dot's opacity at the pulse's start. It is clamped into 0..1
        // before it becomes the alpha.
        colour.setAlphaF(float(std::clamp(dot.opacityAt(0), 0.0, 1.0)));
        painter.setBrush(colour);
        painter.drawEllipse(rect());
    }

private:
    const MenuBarController& controller_;
};

} // namespace

StatusWindow::StatusWindow(const MenuBarController& controller, QMenu* menu)
    : controller_(controller)
{
    setWindowTitle(QStringLiteral("Ostrel"));
    setObjectName(QStringLiteral("statusWindow"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    dot_ = new DotView(controller_);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("statusText"));
    status_->setTextFormat(Qt::PlainText);
    language_ = new QLabel;
    language_->setObjectName(QStringLiteral("languageLine"));
    language_->setTextFormat(Qt::PlainText);
    menuButton_ = new QPushButton(QString::fromStdString(AppStrings::shared().text("statusWindow.menu")));
    menuButton_->setObjectName(QStringLiteral("menuButton"));
    dropSlot_ = new QWidget;
    dropSlot_->setObjectName(QStringLiteral("dropSlot"));

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addLayout(statusRow);
    layout->addWidget(language_);
    layout->addWidget(dropSlot_);
    layout->addWidget(menuButton_, 0, Qt::AlignRight);

    // With a null menu the button does nothing. Otherwise the menu opens at the button's
    // bottom-left corner, mapped to global coordinates.
    QObject::connect(menuButton_, &QPushButton::clicked, this, [this, menu] {
        if (menu)
            menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
    });
    ticker_.setInterval(1000);
    QObject::connect(&ticker_, &QTimer::timeout, this, [this] { refresh(); });
    // The labels are filled before the first show, so the layout starts from their real text. The
    // ticker stays off here because the window is not yet visible.
    refresh();
    setMinimumWidth(280);
}

void StatusWindow::refresh()
{
    status_->setText(QString::fromStdString(controller_.statusText()));
    status_->setAccessibleDescription(QString::fromStdString(controller_.accessibilityValue()));
    language_->setText(QString::fromStdString(controller_.languageLine()));
    dot_->update();
    updateTicker();
}

void StatusWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A fresh show refreshes at once, so no stale text waits for a tick, and it starts the ticker
    // if a recording is under way.
    refresh();
}

void StatusWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // This runs after the base hide, when isVisible is already false, so the ticker stops.
    updateTicker();
}

void StatusWindow::updateTicker()
{
    // A recording's time advances; nothing else needs a tick, and a hidden
    // window never ticks.
    const bool wanted = isVisible() && controller_.status().kind == AppStatus::Case::recording;
    // start() is skipped while the ticker is active, because QTimer::start restarts the timer and
    // would push the next tick back a full second.
    if (wanted && !ticker_.isActive())
        ticker_.start();
    else if (!wanted)
        ticker_.stop();
}

} // namespace ostrel

#include "OstrelApp/Views/StatusWindow.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

constexpr int rowSpacing = 8;
// Room kept between the window and the screen's edges.
constexpr int screenMargin = 16;

// The status dot at twice the tray's size: hidden, or its colour at its
// steady opacity (a pulse shows at full).
class DotView final : public QWidget {
public:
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
        colour.setAlphaF(float(std::clamp(dot.opacityAt(0), 0.0, 1.0)));
        painter.setBrush(colour);
        painter.drawEllipse(rect());
    }

private:
    const MenuBarController& controller_;
};

} // namespace

StatusWindow::StatusWindow(const MenuBarController& controller, QMenu* menu, std::function<void()> opening)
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
    // The window decides the lines' width (fitLines); a long text never widens it.
    for (QLabel* line : {status_, language_})
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setWordWrap(true);
    menuButton_ = new QPushButton(QString::fromStdString(AppStrings::shared().text("statusWindow.menu")));
    menuButton_->setObjectName(QStringLiteral("menuButton"));

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(rowSpacing);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addLayout(statusRow);
    layout->addWidget(language_);
    layout->addWidget(menuButton_, 0, Qt::AlignRight);

    QObject::connect(menuButton_, &QPushButton::clicked, this, [this, menu, opening = std::move(opening)] {
        if (!menu)
            return;
        // The opening may change the status (a failure seen), and with it
        // this window's size and its button's place: done first, so the
        // menu pops up at the button as it then stands.
        if (opening) {
            opening();
            refresh();
        }
        menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
    });
    ticker_.setInterval(1000);
    QObject::connect(&ticker_, &QTimer::timeout, this, [this] { refresh(); });
    refresh();
}

void StatusWindow::refresh()
{
    fitLines(QString::fromStdString(controller_.statusText()), QString::fromStdString(controller_.languageLine()));
    status_->setAccessibleDescription(QString::fromStdString(controller_.accessibilityValue()));
    dot_->update();
    updateTicker();
}

void StatusWindow::fitLines(const QString& status, const QString& language)
{
    ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    const int sides = margins.left() + margins.right();
    const int statusIndent = dot_->width() + rowSpacing;
    const int natural = sides + std::max({statusIndent + status_->fontMetrics().horizontalAdvance(status),
                                          language_->fontMetrics().horizontalAdvance(language),
                                          menuButton_->sizeHint().width()});
    int width = std::clamp(natural, minimumWidth, normalWidth);
    // The frame the window manager adds stays on the screen too.
    if (const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen())
        width = std::min(width, std::max(minimumWidth, shown->availableGeometry().width() - 2 * screenMargin));
    if (width != this->width() || maximumWidth() != width)
        setFixedWidth(width);

    const auto show = [](QLabel& label, const QString& shown, const QString& text) {
        label.setText(shown);
        label.setToolTip(shown == text ? QString() : text);
    };
    // Wrapping breaks between words only: a word wider than the line (a long
    // file name) is cut in its middle.
    const int statusRoom = width - sides - statusIndent;
    QStringList words = status.split(QLatin1Char(' '));
    for (QString& word : words)
        if (status_->fontMetrics().horizontalAdvance(word) > statusRoom)
            word = status_->fontMetrics().elidedText(word, Qt::ElideMiddle, statusRoom);
    show(*status_, words.join(QLatin1Char(' ')), status);
    const int languageRoom = width - sides;
    show(*language_,
         language_->fontMetrics().horizontalAdvance(language) <= languageRoom
             ? language
             : language_->fontMetrics().elidedText(language, Qt::ElideRight, languageRoom),
         language);
    // The wrapped status sets the height: a top-level window does not ask
    // its layout's height for its width by itself.
    layout()->activate();
    const int height = layout()->totalHeightForWidth(width);
    if (height > 0 && (height != this->height() || maximumHeight() != height))
        setFixedHeight(height);
}

void StatusWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void StatusWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTicker();
}

void StatusWindow::updateTicker()
{
    // A recording's time advances; nothing else needs a tick, and a hidden
    // window never ticks.
    const bool wanted = isVisible() && controller_.status().kind == AppStatus::Case::recording;
    if (wanted && !ticker_.isActive())
        ticker_.start();
    else if (!wanted)
        ticker_.stop();
}

} // namespace ostrel

/*
 * Draws the agreement step: a heading with the legal text actions, a status line, the scrollable
 * agreement and a floating to-end button. Scroll bar changes are passed to the model as content
 * height, visible height and visible bottom, and the model latches eulaReachedBottom. Observers on
 * eulaAccepted and eulaReachedBottom redraw the status line and show or fade the to-end button.
 * The button asks the model to latch the end, then scrolls there, with animation unless reduced
 * motion is on.
 */
#include "OstrelApp/Onboarding/Views/EULAStepPage.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Legal/EULAResource.hpp"
#include "OstrelApp/Legal/Views/LegalTextActions.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The size is passed explicitly because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QFont scaled(QFont font, TextStyle style)
{
    font.setPointSizeF(font.pointSizeF() * textStyleScale(style));
    return font;
}

} // namespace

EULAStepPage::EULAStepPage(OnboardingModel& model, QWidget* parent)
    : QWidget(parent), model_(model), text_(EULAResource::text())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(8);
    auto* title = new QLabel(uiText("onboarding.eula.title"));
    manuscriptHeading(*title, TextStyle::title);
    titleColumn->addWidget(title);
    titleColumn->addWidget(new ManuscriptRule(44));
    heading->addLayout(titleColumn);
    heading->addStretch(1);
    // The actions fetch the agreement text each time they need it rather than using the copy held
    // in text_.
    auto* actions = LegalTextActions::makeButtons([] { return EULAResource::text(); });
    heading->addWidget(actions, 0, Qt::AlignTop);
    column->addLayout(heading);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusIcon_ = new QLabel;
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setFont(scaled(font(), TextStyle::caption));
    statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);

    box_ = new QScrollArea;
    box_->setObjectName(QStringLiteral("eulaBox"));
    box_->setWidgetResizable(true);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always on, so placeToEnd can count its width when it is visible.
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_->setStyleSheet(QStringLiteral("QScrollArea#eulaBox { border: 1px solid rgba(128,128,128,60); border-radius: 10px; }"));
    auto* content = new QWidget;
    content->setBackgroundRole(QPalette::Base);
    content->setAutoFillBackground(true);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(14, 14, 14, 14);
    inner->setSpacing(0);
    auto* text = new QLabel(qs(text_));
    text->setObjectName(QStringLiteral("text"));
    text->setFont(scaled(font(), TextStyle::callout));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    inner->addWidget(text);
    inner->addSpacing(18);
    auto* marker = new QLabel(uiText("onboarding.eula.endMarker"));
    // The end marker carries the model's eulaBottomID as its object name.
    marker->setObjectName(QString::fromUtf8(OnboardingModel::eulaBottomID.data(), OnboardingModel::eulaBottomID.size()));
    marker->setAlignment(Qt::AlignHCenter);
    marker->setFont(scaled(font(), TextStyle::caption));
    marker->setForegroundRole(QPalette::PlaceholderText);
    inner->addWidget(marker);
    inner->addStretch(1);
    box_->setWidget(content);
    column->addWidget(box_, 1);

    // The button is a child of the page, not of a layout, so it floats over the box and placeToEnd
    // positions it by hand.
    toEnd_ = new QPushButton(LegalTextActions::symbol(QStringLiteral("chevron.down")), uiText("onboarding.eula.toEnd"), this);
    toEnd_->setObjectName(QStringLiteral("toEnd"));
    toEnd_->setFont(scaled(font(), TextStyle::caption));
    // Not a default button, so Return reaches the footer's primary button instead.
    toEnd_->setDefault(false);
    toEnd_->setAutoDefault(false);
    manuscriptGlassButton(*toEnd_, true);
    // The opacity effect is what updateToEnd animates when it fades the button out.
    auto* fade = new QGraphicsOpacityEffect(toEnd_);
    fade->setOpacity(1);
    toEnd_->setGraphicsEffect(fade);
    connect(toEnd_, &QPushButton::clicked, this, [this] { scrollToEnd(); });

    QScrollBar* bar = box_->verticalScrollBar();
    scroll_ = new QPropertyAnimation(bar, "value", this);
    scroll_->setDuration(450);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    // Both a range change (text rewrap, resize) and a scroll can bring the end into view, so both
    // re-check it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { scrollGeometryChanged(); });
    connect(bar, &QScrollBar::valueChanged, this, [this] { scrollGeometryChanged(); });

    // Accepting changes the status line and hides the to-end button, while reaching the bottom
    // only affects the button.
    acceptedSub_ = model_.eulaAccepted.observe([this](bool) {
        updateStatus();
        updateToEnd();
    });
    reachedSub_ = model_.eulaReachedBottom.observe([this](bool) { updateToEnd(); });
    updateStatus();
    updateToEnd();
}

void EULAStepPage::updateStatus()
{
    const bool accepted = model_.eulaAccepted.get();
    status_->setText(uiText(accepted ? "onboarding.eula.acceptedNote" : "onboarding.eula.readPrompt"));
    const QIcon icon = LegalTextActions::symbol(accepted ? QStringLiteral("checkmark.seal") : QStringLiteral("text.book.closed"));
    // An icon that cannot be found gives an empty pixmap rather than a blank square.
    statusIcon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(14, 14));
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText,
                     accepted ? DesignColors::success() : palette.color(QPalette::PlaceholderText));
    status_->setPalette(palette);
}

void EULAStepPage::updateToEnd()
{
    const bool visible = model_.eulaToEndVisible();
    // Nothing to do when the button is already in the wanted state.
    if (visible == !toEnd_->isHidden())
        return;
    auto* effect = static_cast<QGraphicsOpacityEffect*>(toEnd_->graphicsEffect());
    if (visible) {
        toEnd_->show();
        placeToEnd();
        effect->setOpacity(1);
        return;
    }
    // With reduced motion, or while the page is not on screen, the button is hidden at once
    // without a fade.
    if (AppearanceProvider::shared().reduceMotion() || !isVisible()) {
        toEnd_->hide();
        return;
    }
    auto* fadeOut = new QPropertyAnimation(effect, "opacity", toEnd_);
    fadeOut->setDuration(200);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(0.0);
    connect(fadeOut, &QPropertyAnimation::finished, toEnd_, [this] {
        // The button is hidden only if it should still be hidden when the fade ends.
        if (!model_.eulaToEndVisible())
            toEnd_->hide();
    });
    // The animation deletes itself once it stops.
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

void EULAStepPage::placeToEnd()
{
    toEnd_->adjustSize();
    const QRect frame = box_->geometry();
    // The button sits 10 pixels inside the box's bottom-right corner and to the left of the scroll
    // bar when it shows, and is raised above the box.
    const int scrollbar = box_->verticalScrollBar()->isVisible() ? box_->verticalScrollBar()->width() : 0;
    toEnd_->move(frame.right() - scrollbar - 10 - toEnd_->width(), frame.bottom() - 10 - toEnd_->height());
    toEnd_->raise();
}

void EULAStepPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the floating button at the box's corner after the layout resizes it.
    placeToEnd();
}

void EULAStepPage::scrollGeometryChanged()
{
    const QScrollBar* bar = box_->verticalScrollBar();
    const double visible = box_->viewport()->height();
    // Example: maximum 700 and viewport 300 give content 1000; at value 700 the bottom is 1000,
    // which is at least 976, so the end is reached.
    const double content = bar->maximum() + visible;
    model_.eulaScrollChanged(content, visible, bar->value() + visible);
}

void EULAStepPage::scrollToEnd()
{
    // The end is latched before scrolling, so the button begins to fade and accepting unlocks even
    // while the scroll is still running.
    model_.eulaToEnd();
    QScrollBar* bar = box_->verticalScrollBar();
    // A running scroll is stopped so the new one starts from the current position.
    scroll_->stop();
    if (AppearanceProvider::shared().reduceMotion()) {
        bar->setValue(bar->maximum());
        return;
    }
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(bar->maximum());
    scroll_->start();
}

} // namespace ostrel

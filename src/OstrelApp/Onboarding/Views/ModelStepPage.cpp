/*
 * Builds the onboarding page where the user picks speech-model packs and watches them being
 * prepared, and keeps every widget in step with the onboarding model. The constructor lays out two
 * engine cards, then a ready, a busy and an idle block, and subscribes to the model's selection,
 * progress, status, error and timing fields. Every change, whether from a field, a checkbox or the
 * page being shown, runs redraw, which asks ModelPreparation for each card's look, the block to
 * show and each line's text. The page makes no decisions itself: button clicks call straight into
 * ModelPreparation.
 */
#include "OstrelApp/Onboarding/Views/ModelStepPage.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <algorithm>

#include <QApplication>
#include <QSignalBlocker>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Makes a centred, word-wrapped label painted in the given palette role, with its font scaled by
// factor (0.77 unless a caller passes another).
QLabel* caption(const QString& text, QPalette::ColorRole role, double factor = 0.77)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setForegroundRole(role);
    scaleFont(*label, factor);
    return label;
}

// A label with a 14-point symbol in front, in the success colour.
QWidget* symbolLabel(std::string_view key, QLabel*& text, QWidget* parent, double factor)
{
    // The row has no margins and 4 pixels between icon and text, so the pair sits as one compact
    // unit.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* icon = new QLabel;
    // The icon is rendered once, at the row's device pixel ratio when the label is built, so it
    // stays sharp on high-density screens.
    icon->setPixmap(SymbolIcon::make(QStringLiteral("checkmark.circle.fill"), DesignColors::success())
                        .pixmap(QSize(14, 14), row->devicePixelRatioF()));
    // The text label is handed back through the reference so a caller can reach it after the row
    // is built.
    text = new QLabel(uiText(key));
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, DesignColors::success());
    text->setPalette(p);
    scaleFont(*text, factor);
    layout->addWidget(icon);
    layout->addWidget(text);
    return row;
}

// The card's rounded background: a faint fill of the text colour.
class CardFrame : public QWidget {
protected:
    // Fills the card's whole rectangle with rounded 8-pixel corners, using the text colour at
    // 0.025 alpha, so the tint follows a light or dark palette.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05 * 0.5);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, fill);
    }
};

} // namespace

// Stretches before and after the content keep the whole column vertically centred, whatever height
// the view gives it.
ModelStepPage::ModelStepPage(ModelPreparation& preparation, QWidget* parent)
    : QWidget(parent), preparation_(preparation)
{
    OnboardingModel& model = preparation_.model();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    auto* title = new QLabel(uiText("onboarding.model.title"));
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter);
    manuscriptHeading(*title, TextStyle::title);
    heading->addWidget(title);
    heading->addWidget(new ManuscriptRule(44), 0, Qt::AlignHCenter);
    column->addLayout(heading);
    column->addWidget(caption(uiText("onboarding.model.intro"), QPalette::PlaceholderText, 1.0));

    auto* cards = new QWidget;
    cards->setFixedWidth(380); // the cards stay narrower than the page
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(8);
    // Each card stores its checkbox and installed label in gigaam_ or whisper_, which checkbox and
    // installedLabel read back later.
    cardColumn->addWidget(makeCard(EngineKind::gigaam));
    cardColumn->addWidget(makeCard(EngineKind::whisper));
    column->addWidget(cards, 0, Qt::AlignHCenter);

    // Ready.
    ready_ = new QWidget;
    auto* readyColumn = new QVBoxLayout(ready_);
    readyColumn->setContentsMargins(0, 0, 0, 0);
    QLabel* readyText = nullptr;
    // The returned text label is not used again, since the ready line's text never changes after
    // the page is built.
    readyColumn->addWidget(symbolLabel("onboarding.model.readyLabel", readyText, ready_, 1.0), 0, Qt::AlignHCenter);
    readyButton_ = new QPushButton(uiText(preparation_.readyButtonKey()));
    readyButton_->setObjectName(QStringLiteral("ready"));
    readyButton_->setAutoDefault(false);
    // The ready button's caption is fixed at build time from readyButtonKey; clicking it only
    // calls into ModelPreparation.
    connect(readyButton_, &QPushButton::clicked, this, [this] { preparation_.readyAction(); });
    readyColumn->addWidget(readyButton_, 0, Qt::AlignHCenter);
    column->addWidget(ready_);

    // Busy.
    busy_ = new QWidget;
    auto* busyColumn = new QVBoxLayout(busy_);
    busyColumn->setContentsMargins(0, 0, 0, 0);
    spinner_ = new QProgressBar;
    spinner_->setObjectName(QStringLiteral("spinner"));
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(64);
    spinner_->setAccessibleName(uiText("onboarding.model.title"));
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("bar"));
    // Progress is stored per mille so a fraction from the model maps onto whole integer steps; see
    // redraw.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(barWidth);
    bar_->setAccessibleName(uiText("onboarding.model.title"));
    status_ = caption({}, QPalette::PlaceholderText, 0.77);
    status_->setObjectName(QStringLiteral("status"));
    elapsed_ = caption({}, QPalette::PlaceholderText, 0.77);
    elapsed_->setObjectName(QStringLiteral("elapsed"));
    QFont digits = elapsed_->font();
    // A fixed-width family gives every digit the same width, so the elapsed line does not shift
    // sideways as its numbers change.
    digits.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    elapsed_->setFont(digits);
    auto* background = caption(uiText("onboarding.model.backgroundNote"), QPalette::PlaceholderText, 0.7);
    QPalette faint = background->palette();
    QColor tertiary = faint.color(QPalette::WindowText);
    // The note uses the text colour at 30% alpha, and the role switch below makes the label paint
    // with that faint colour instead of the placeholder colour caption gave it.
    tertiary.setAlphaF(0.3);
    faint.setColor(QPalette::WindowText, tertiary);
    background->setForegroundRole(QPalette::WindowText);
    background->setPalette(faint);
    busyColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    busyColumn->addWidget(bar_, 0, Qt::AlignHCenter);
    busyColumn->addWidget(status_);
    busyColumn->addWidget(elapsed_);
    busyColumn->addWidget(background);
    column->addWidget(busy_);

    // Idle.
    idle_ = new QWidget;
    auto* idleColumn = new QVBoxLayout(idle_);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    error_ = caption({}, QPalette::WindowText, 0.77);
    error_->setObjectName(QStringLiteral("error"));
    QPalette danger = error_->palette();
    danger.setColor(QPalette::WindowText, DesignColors::danger());
    error_->setPalette(danger);
    hint_ = caption(uiText("onboarding.model.selectOne"), QPalette::PlaceholderText, 0.7);
    hint_->setObjectName(QStringLiteral("selectOne"));
    action_ = new QPushButton;
    action_->setObjectName(QStringLiteral("action"));
    action_->setAutoDefault(false);
    // The action button starts with no text; redraw fills in its caption and enabled state from
    // ModelPreparation.
    connect(action_, &QPushButton::clicked, this, [this] { preparation_.prepareModels(); });
    skip_ = caption(uiText("onboarding.model.skipNote"), QPalette::PlaceholderText, 0.7);
    skip_->setObjectName(QStringLiteral("skipNote"));
    idleColumn->addWidget(error_);
    idleColumn->addWidget(hint_);
    idleColumn->addWidget(action_, 0, Qt::AlignHCenter);
    idleColumn->addWidget(skip_);
    column->addWidget(idle_);
    column->addStretch(1);

    // Each subscription is kept in subscriptions_ so it lasts as long as the page. The new value
    // is ignored because redraw reads every field again.
    auto redrawOn = [this](auto& observable) {
        subscriptions_.push_back(observable.observe([this](const auto&) { redraw(); }));
    };
    redrawOn(model.selectGigaam);
    redrawOn(model.selectWhisper);
    redrawOn(model.modelProgress);
    redrawOn(model.modelStatus);
    redrawOn(model.modelBusy);
    redrawOn(model.modelReady);
    redrawOn(model.modelError);
    redrawOn(model.modelEta);
    redrawOn(model.prewarmStartedAt);
    redrawOn(model.prewarmElapsed);
    // The first redraw sets visibility and text before any model field changes, so the page never
    // shows all three blocks at once.
    redraw();
}

QWidget* ModelStepPage::makeCard(EngineKind engine)
{
    // Any engine other than gigaam builds the whisper card, and the same rule is used by checkbox
    // and installedLabel.
    const bool gigaam = engine == EngineKind::gigaam;
    const QString title = uiText(gigaam ? "onboarding.model.card.gigaam" : "onboarding.model.card.whisper");
    auto* card = new CardFrame;
    // The card's object name is the engine's raw value, so the card can be found by name.
    card->setObjectName(QString::fromUtf8(EngineKinds::rawValue(engine).data()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    Card& parts = gigaam ? gigaam_ : whisper_;
    parts.box = new QCheckBox;
    parts.box->setAccessibleName(title);
    // The selection is sent to ModelPreparation first, then redraw sets the box to whatever state
    // the preparation reports.
    connect(parts.box, &QCheckBox::toggled, this, [this, engine](bool on) {
        preparation_.setSelected(engine, on);
        redraw(); // an installed pack's box springs back
    });
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* titleLabel = new QLabel(title);
    QFont headline = titleLabel->font();
    headline.setWeight(QFont::DemiBold);
    titleLabel->setFont(headline);
    titleRow->addWidget(titleLabel);
    QLabel* installedText = nullptr;
    parts.installed = symbolLabel("onboarding.model.card.installed", installedText, card, 0.77);
    titleRow->addWidget(parts.installed);
    titleRow->addStretch(1);
    auto* subtitle = new QLabel(uiText(gigaam ? "onboarding.model.card.gigaam.subtitle"
                                              : "onboarding.model.card.whisper.subtitle"));
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    scaleFont(*subtitle, 0.77);
    texts->addLayout(titleRow);
    texts->addWidget(subtitle);
    row->addWidget(parts.box, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    return card;
}

QCheckBox* ModelStepPage::checkbox(EngineKind engine) const
{
    return engine == EngineKind::gigaam ? gigaam_.box : whisper_.box;
}

QWidget* ModelStepPage::installedLabel(EngineKind engine) const
{
    return engine == EngineKind::gigaam ? gigaam_.installed : whisper_.installed;
}

void ModelStepPage::redraw()
{
    const OnboardingModel& model = preparation_.model();
    // Only the look's checked, enabled and installed values reach the widgets; the card's texts
    // are fixed at build time.
    for (const auto engine : EngineKinds::all) {
        const ModelCardLook look = preparation_.card(engine);
        QCheckBox* box = checkbox(engine);
        // Blocking signals stops setChecked from firing toggled, which would call setSelected and
        // redraw again from inside this loop.
        const QSignalBlocker quiet(box);
        box->setChecked(look.checked);
        box->setEnabled(look.enabled);
        installedLabel(engine)->setVisible(look.installed);
    }
    const auto block = preparation_.block();
    // Each block is shown only when its value matches, so at most one of the three is visible.
    ready_->setVisible(block == ModelPreparation::Block::ready);
    busy_->setVisible(block == ModelPreparation::Block::busy);
    idle_->setVisible(block == ModelPreparation::Block::idle);

    const double progress = model.modelProgress.get();
    // A progress of zero or less shows the indeterminate spinner, and anything above zero shows
    // the bar instead. For example, 0 shows the spinner, and 0.4237 shows the bar at 423.
    spinner_->setVisible(progress <= 0);
    bar_->setVisible(progress > 0);
    // Clamping keeps out-of-range progress on the scale: 1.5 becomes 1000 and -0.2 becomes 0.
    bar_->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
    status_->setText(QString::fromStdString(preparation_.statusLine()));
    const auto elapsed = preparation_.elapsedLine();
    // With no elapsed value the line is both hidden and cleared, so stale text never shows when it
    // reappears.
    elapsed_->setVisible(elapsed.has_value());
    elapsed_->setText(elapsed ? QString::fromStdString(*elapsed) : QString());

    // The error text comes straight from the model, not through ModelPreparation, and is hidden
    // when the optional is empty.
    const auto& error = model.modelError.get();
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
    hint_->setVisible(preparation_.showsSelectHint());
    action_->setText(uiText(preparation_.actionKey()));
    action_->setEnabled(preparation_.actionEnabled());
    skip_->setVisible(preparation_.showsSkipNote());
}

void ModelStepPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Presence may have changed while the page was hidden (the settings window's downloads).
    redraw();
    // The page is redrawn before pageShown is called, so anything that call changes redraws
    // through the subscriptions on top of a current page.
    preparation_.pageShown();
}

void ModelStepPage::install(OnboardingView& view, ModelPreparation& preparation)
{
    // The page is created without a parent and handed to the view's model slot; its lifetime from
    // there on is up to setPage.
    view.setPage(OnboardingStep::model, new ModelStepPage(preparation));
}

} // namespace ostrel

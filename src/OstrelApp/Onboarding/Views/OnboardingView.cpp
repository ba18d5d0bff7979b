/*
 * Builds the onboarding window: a stack with one page per step, a divider and a footer of back
 * button, step counter and primary button. Pages go into the stack in the order of
 * OnboardingSteps::all, and setPage and updateFooter find a step's page by its raw value, so the
 * two orders must agree. Only the agreement page is final here; the others are titled placeholders
 * until setPage swaps them. The buttons and the Return shortcuts call into the model, and model
 * changes come back through observers to updateFooter, which picks the page and redraws the
 * footer.
 */
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/EULAStepPage.hpp"
#include "OstrelApp/Views/DecorativeBackground.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// A centred page: the heading group (title, 8 px, rule 44) and optional text.
QWidget* centredPage(std::string_view titleKey, TextStyle style, std::string_view textKey = {})
{
    // The stretches above and below give the heading group and text equal space on both sides, so
    // they sit in the vertical centre.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);
    auto* title = new QLabel(uiText(titleKey));
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    manuscriptHeading(*title, style);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(title);
    heading->addWidget(new ManuscriptRule(44), 0, Qt::AlignHCenter);
    column->addLayout(heading);
    if (!textKey.empty()) {
        auto* text = new QLabel(uiText(textKey));
        text->setAlignment(Qt::AlignHCenter);
        text->setWordWrap(true);
        text->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(text);
    }
    column->addStretch(1);
    return page;
}

} // namespace

// Scales from the application font, not the widget's own, so calling it twice does not compound:
// with a 10 pt application font, factor 0.85 gives 8.5 pt each time.
void scaleFont(QWidget& w, double factor)
{
    QFont f = w.font();
    f.setPointSizeF(QApplication::font().pointSizeF() * factor);
    w.setFont(f);
}

OnboardingView::OnboardingView(OnboardingModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setFixedSize(contentSize);
    setWindowTitle(uiText("win.onboarding"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pages_ = new QStackedWidget;
    pages_->setContentsMargins(32, 24, 32, 24);
    // Built before the loop so that the agreement case adds this same object and eulaPage() can
    // return it until setPage replaces that slot.
    eula_ = new EULAStepPage(model_);
    for (const auto step : OnboardingSteps::all) {
        switch (step) {
        case OnboardingStep::welcome:
            pages_->addWidget(centredPage("onboarding.welcome.title", TextStyle::largeTitle, "onboarding.welcome.tagline"));
            break;
        case OnboardingStep::eula:
            pages_->addWidget(eula_);
            break;
        case OnboardingStep::permissions:
            pages_->addWidget(centredPage("onboarding.permissions.title", TextStyle::title));
            break;
        case OnboardingStep::model:
            pages_->addWidget(centredPage("onboarding.model.title", TextStyle::title));
            break;
        case OnboardingStep::autoLaunch:
            pages_->addWidget(centredPage("onboarding.autoLaunch.title", TextStyle::title));
            break;
        case OnboardingStep::library:
            pages_->addWidget(centredPage("onboarding.library.title", TextStyle::title));
            break;
        case OnboardingStep::done:
            pages_->addWidget(centredPage("onboarding.done.title", TextStyle::title));
            break;
        }
    }
    column->addWidget(pages_, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    back_ = new QPushButton(uiText("onboarding.footer.back"));
    back_->setObjectName(QStringLiteral("back"));
    // Without auto-default a focused button does not take Return for itself, so Return reaches
    // only the shortcuts below and goes through pressPrimary's check.
    back_->setAutoDefault(false);
    connect(back_, &QPushButton::clicked, this, [this] { model_.goBack(); });
    counter_ = new QLabel;
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setForegroundRole(QPalette::PlaceholderText);
    primary_ = new QPushButton;
    primary_->setObjectName(QStringLiteral("primary"));
    primary_->setAutoDefault(false);
    manuscriptGlassButton(*primary_, true);
    connect(primary_, &QPushButton::clicked, this, [this] { pressPrimary(); });
    footer->addWidget(back_);
    footer->addStretch(1);
    footer->addWidget(counter_);
    footer->addStretch(1);
    footer->addWidget(primary_);
    column->addLayout(footer);

    // Return and Enter press the primary (or finish) button of this window only.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { pressPrimary(); });
    }

    // Statuses the user changed while another application had focus are read again as soon as this
    // one becomes active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model_.refreshStatuses();
    });

    // One handler for all four fields: it ignores the new value and re-reads the whole footer from
    // the model; the subscriptions are held for the view's lifetime.
    auto redraw = [this](const auto&) { updateFooter(); };
    subscriptions_.push_back(model_.step.observe(redraw));
    subscriptions_.push_back(model_.eulaAccepted.observe(redraw));
    subscriptions_.push_back(model_.eulaReachedBottom.observe(redraw));
    subscriptions_.push_back(model_.micGranted.observe(redraw));
    // Draws once now, so the page and footer match the model before any field changes.
    updateFooter();

    DecorativeBackground::behind(*this);
    DesignColors::tint(*this);
}

void OnboardingView::setPage(OnboardingStep step, QWidget* page)
{
    // Inserting at the slot pushes the old page one place down, for example from 3 to 4; removing
    // it brings the count back, so every later step keeps its index.
    const int index = OnboardingSteps::rawValue(step);
    QWidget* old = pages_->widget(index);
    pages_->insertWidget(index, page);
    pages_->removeWidget(old);
    // Clears the pointer so eulaPage() never returns a page that is about to be deleted.
    if (old == eula_)
        eula_ = nullptr;
    // Deferred deletion, so a replacement made from within one of the old page's own signals does
    // not delete it while it is still in use.
    old->deleteLater();
    // Inserting and removing can move the stack's current page, so the model's step is selected
    // again.
    pages_->setCurrentIndex(OnboardingSteps::rawValue(model_.step.get()));
}

QWidget* OnboardingView::currentPage() const { return pages_->currentWidget(); }

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.refreshStatuses();
}

void OnboardingView::updateFooter()
{
    const OnboardingFooter footer = model_.footer();
    pages_->setCurrentIndex(OnboardingSteps::rawValue(model_.step.get()));
    back_->setVisible(footer.back);
    counter_->setText(QString::fromStdString(model_.counterText()));
    primary_->setText(uiText(footer.primaryKey));
    primary_->setEnabled(footer.primaryEnabled);
}

void OnboardingView::pressPrimary()
{
    // Asks the model rather than the button, because the Return shortcuts fire even while the
    // button is disabled.
    if (model_.primaryEnabled())
        model_.primaryAction();
}

} // namespace ostrel

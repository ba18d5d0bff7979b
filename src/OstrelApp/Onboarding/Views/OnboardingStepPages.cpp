/*
 * Builds the onboarding wizard's fixed step pages (welcome, permissions, auto-launch, library and
 * done) and the permission row they use, then puts them into an OnboardingView. Each page is a
 * StepPage that holds its model subscriptions, so live fields such as the permissions, the
 * auto-launch choice and the library folder redraw their widgets for as long as the page exists.
 * Looks are decided outside Qt, by permissionRowLook, the note functions and libraryLabel. This
 * file only maps those decisions onto symbols, tints, texts and visibility. The model page is not
 * built here; ModelStepPage::install provides it.
 */
#include "OstrelApp/Onboarding/Views/OnboardingStepPages.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/OnboardingPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace ostrel {

namespace {

// A page that keeps its subscriptions to the model for as long as it lives.
class StepPage : public QWidget {
public:
    std::vector<Subscription> subscriptions;
};

// The primary tint, and any value not listed, uses the widget's text colour.
QColor tintColor(const QWidget& w, PageTint tint)
{
    switch (tint) {
    case PageTint::success:
        return DesignColors::success();
    case PageTint::secondary:
        return w.palette().color(QPalette::PlaceholderText);
    case PageTint::primary:
        break;
    }
    return w.palette().color(QPalette::WindowText);
}

void setSymbol(QLabel& label, std::string_view name, const QColor& color, int size)
{
    label.setPixmap(SymbolIcon::make(QString::fromUtf8(name.data(), qsizetype(name.size())), color)
                        .pixmap(QSize(size, size), label.devicePixelRatioF()));
    // The symbol's name is stored as a property because the pixmap alone does not record which
    // symbol is shown.
    label.setProperty("symbol", QString::fromUtf8(name.data(), qsizetype(name.size())));
}

QLabel* secondaryText(std::string_view key, bool centred)
{
    auto* text = new QLabel(uiText(key));
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    if (centred)
        text->setAlignment(Qt::AlignHCenter);
    return text;
}

// Title over a 44-wide rule, 8 apart.
QVBoxLayout* headingGroup(std::string_view titleKey, TextStyle style, bool centred)
{
    auto* group = new QVBoxLayout;
    group->setSpacing(8);
    auto* title = new QLabel(uiText(titleKey));
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    manuscriptHeading(*title, style);
    const Qt::Alignment align = centred ? Qt::AlignHCenter : Qt::AlignLeft;
    title->setAlignment(align);
    group->addWidget(title);
    group->addWidget(new ManuscriptRule(44), 0, align);
    return group;
}

// The column is handed back through the reference. Only the top stretch is added here, and callers
// end with their own stretch so the content sits vertically centred.
StepPage* centredColumn(QVBoxLayout*& column)
{
    auto* page = new StepPage;
    column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);
    return page;
}

// The closing page's symbol square: 56 x 56, quaternary fill, corner radius 12.
class SymbolTile : public QWidget {
public:
    // The tile is a fixed 56 by 56, but the symbol inside grows with the application font.
    SymbolTile(QString symbol, double pointSize) : symbol_(std::move(symbol)), pointSize_(pointSize)
    {
        setFixedSize(56, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, fill);
        // Scaled with the text size as the application font is.
        const int side = int(pointSize_ * QApplication::font().pointSizeF() / 13.0 + 0.5);
        const QPixmap pm = SymbolIcon::make(symbol_, palette().color(QPalette::WindowText))
                               .pixmap(QSize(side, side), devicePixelRatioF());
        // The pixmap's size is divided by its device pixel ratio to get its logical size. For
        // example, 66 by 66 at ratio 2 is 33 by 33, which is then centred in the tile.
        const QSizeF shown = QSizeF(pm.size()) / pm.devicePixelRatio();
        p.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), pm);
    }

private:
    QString symbol_;
    double pointSize_;
};

} // namespace

// The granted, required and usable flags are the only inputs to the row's look; every setter
// updates one of them and redraws.
PermissionRow::PermissionRow(const QString& title, bool granted, bool required, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent), required_(required), granted_(granted)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    symbol_ = new QLabel;
    symbol_->setObjectName(QStringLiteral("symbol"));
    symbol_->setAccessibleName(QString()); // decorative
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("title"));
    suffix_ = new QLabel;
    suffix_->setObjectName(QStringLiteral("suffix"));
    suffix_->setForegroundRole(QPalette::PlaceholderText);
    button_ = new QPushButton;
    button_->setObjectName(QStringLiteral("grant"));
    button_->setAutoDefault(false);
    // The action is moved into the click handler and checked first, so a row built with an empty
    // function just ignores clicks.
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    auto* text = new QHBoxLayout;
    text->setSpacing(0);
    text->addWidget(titleLabel);
    text->addWidget(suffix_);
    row->addWidget(symbol_);
    row->addLayout(text);
    row->addStretch(1);
    row->addWidget(button_);
    column->addLayout(row);
    // Under the title, past the 16-point symbol and the row's spacing.
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    note_->setForegroundRole(QPalette::PlaceholderText);
    note_->setContentsMargins(16 + 8, 0, 0, 0);
    scaleFont(*note_, 0.77);
    // The note stays hidden until setNote supplies non-empty text.
    note_->hide();
    column->addWidget(note_);
    // The first redraw fills the symbol, suffix and button, which start out empty.
    redraw();
}

void PermissionRow::setGranted(bool granted)
{
    granted_ = granted;
    redraw();
}

void PermissionRow::setNote(const PermissionNote& note)
{
    usable_ = note.usable;
    note_->setText(QString::fromStdString(note.text));
    // Empty note text hides the line, but the usable flag from the note is still applied.
    note_->setVisible(!note.text.empty());
    redraw();
}

void PermissionRow::redraw()
{
    // permissionRowLook picks the symbol, its tint, the suffix key, the button key and whether the
    // button is enabled, all from the row's three flags.
    const PermissionRowLook look = permissionRowLook(granted_, required_, usable_);
    setSymbol(*symbol_, look.symbol, tintColor(*this, look.symbolTint), 16);
    // An empty suffix key leaves the suffix both blank and hidden, so no leftover spacing shows
    // beside the title.
    suffix_->setText(look.suffixKey.empty() ? QString() : uiText(look.suffixKey));
    suffix_->setVisible(!look.suffixKey.empty());
    button_->setText(uiText(look.buttonKey));
    button_->setEnabled(look.buttonEnabled);
}

PermissionRow* permissionRow(const QString& title, bool granted, bool required, std::function<void()> action)
{
    return new PermissionRow(title, granted, required, std::move(action));
}

QWidget* welcomeStep(OnboardingModel&)
{
    QVBoxLayout* column = nullptr;
    auto* page = centredColumn(column);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("appIcon"));
    const QIcon appIcon = qApp->windowIcon();
    // If the application has no window icon, the welcome page shows the scroll symbol in the
    // accent colour instead.
    const QIcon shown = appIcon.isNull() ? SymbolIcon::make(QStringLiteral("scroll"), DesignColors::accent(1.0)) : appIcon;
    icon->setPixmap(shown.pixmap(QSize(96, 96), icon->devicePixelRatioF()));
    icon->setFixedSize(96, 96);
    // Scaled contents keep the icon filling the fixed 96 by 96 box, even when the pixmap comes
    // back at another size.
    icon->setScaledContents(true);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addLayout(headingGroup("onboarding.welcome.title", TextStyle::largeTitle, true));
    column->addWidget(secondaryText("onboarding.welcome.tagline", true));
    column->addStretch(1);
    return page;
}

QWidget* permissionsStep(OnboardingModel& model)
{
    // Unlike the other pages there is no leading stretch, so the permissions content sits at the
    // top and the final stretch takes the spare height.
    auto* page = new StepPage;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addLayout(headingGroup("onboarding.permissions.title", TextStyle::title, false));

    auto* box = new QGroupBox;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(4 + 8, 4 + 8, 4 + 8, 4 + 8);
    rows->setSpacing(8);
    // The microphone row is built as required and the notifications row as optional, which
    // permissionRowLook takes into account.
    auto* mic = permissionRow(uiText("onboarding.permissions.microphone"), model.micGranted.get(), true,
                              [&model] { model.microphoneAction(); });
    mic->setObjectName(QStringLiteral("microphone"));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    auto* notif = permissionRow(uiText("onboarding.permissions.notifications"), model.notificationsGranted.get(),
                                false, [&model] { model.notificationAction(); });
    notif->setObjectName(QStringLiteral("notifications"));
    rows->addWidget(mic);
    rows->addWidget(divider);
    rows->addWidget(notif);
    column->addWidget(box);
    // Each row starts from the model's current value and then follows it through these
    // subscriptions, which the page keeps.
    page->subscriptions.push_back(model.micGranted.observe([mic](bool g) { mic->setGranted(g); }));
    page->subscriptions.push_back(model.notificationsGranted.observe([notif](bool g) { notif->setGranted(g); }));
    // The notes are set from the current values before subscribing, since observe is only relied
    // on here for later changes.
    mic->setNote(microphoneNote(model.soundServerMissing.get()));
    notif->setNote(notificationNote(model.notificationReach.get()));
    page->subscriptions.push_back(
        model.soundServerMissing.observe([mic](bool missing) { mic->setNote(microphoneNote(missing)); }));
    page->subscriptions.push_back(model.notificationReach.observe(
        [notif](const std::optional<NotificationReach>& reach) { notif->setNote(notificationNote(reach)); }));

    // System audio needs no permission here; the label only explains it.
    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    auto* speaker = new QLabel;
    setSymbol(*speaker, "speaker.wave.2", page->palette().color(QPalette::PlaceholderText), 16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* infoTitle = new QLabel(uiText("onboarding.permissions.systemAudio.title"));
    QFont medium = infoTitle->font();
    medium.setWeight(QFont::Medium);
    infoTitle->setFont(medium);
    auto* note = secondaryText("onboarding.permissions.systemAudio.note", false);
    scaleFont(*note, 0.77);
    texts->addWidget(infoTitle);
    texts->addWidget(note);
    info->addWidget(speaker, 0, Qt::AlignTop);
    info->addLayout(texts, 1);
    column->addLayout(info);
    column->addStretch(1);
    return page;
}

QWidget* autoLaunchStep(OnboardingModel& model)
{
    QVBoxLayout* column = nullptr;
    auto* page = centredColumn(column);
    column->addLayout(headingGroup("onboarding.autoLaunch.title", TextStyle::title, true));
    auto* toggle = new QCheckBox(uiText("onboarding.autoLaunch.toggle"));
    toggle->setObjectName(QStringLiteral("autoLaunch"));
    // The toggle sets the model and the model's observer sets the toggle. This does not loop,
    // because Qt's setChecked emits toggled only when the state actually changes.
    toggle->setChecked(model.autoLaunch.get());
    // Only the choice changes here; finishing applies it.
    QObject::connect(toggle, &QCheckBox::toggled, page, [&model](bool on) { model.autoLaunch = on; });
    page->subscriptions.push_back(model.autoLaunch.observe([toggle](bool on) { toggle->setChecked(on); }));
    column->addWidget(toggle, 0, Qt::AlignHCenter);
    auto* note = secondaryText("onboarding.autoLaunch.settingsNote", true);
    scaleFont(*note, 0.77);
    column->addWidget(note);
    column->addStretch(1);
    return page;
}

QWidget* libraryStep(OnboardingModel& model)
{
    QVBoxLayout* column = nullptr;
    auto* page = centredColumn(column);
    column->addLayout(headingGroup("onboarding.library.title", TextStyle::title, true));
    column->addWidget(secondaryText("onboarding.library.intro", true));

    auto* box = new QGroupBox;
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(4 + 8, 4 + 8, 4 + 8, 4 + 8);
    inner->setSpacing(8);
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("librarySymbol"));
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("libraryLabel"));
    text->setWordWrap(true);
    labelRow->addWidget(symbol, 0, Qt::AlignTop);
    labelRow->addWidget(text, 1);
    inner->addLayout(labelRow);
    auto* choose = new QPushButton(uiText("onboarding.library.choose"));
    choose->setObjectName(QStringLiteral("choose"));
    choose->setFlat(true);
    choose->setAutoDefault(false);
    inner->addWidget(choose, 0, Qt::AlignLeft);
    column->addWidget(box);

    // The default folder label is read once, when the page is built, and copied into the redraw
    // lambda.
    const std::string defaultFolder = defaultLibraryFolderLabel();
    auto redraw = [symbol, text, defaultFolder](const std::optional<std::string>& choice) {
        // libraryLabel turns the optional choice and the default folder into a folder, a symbol, a
        // tint and a chosen flag.
        const LibraryLabel label = libraryLabel(choice, defaultFolder);
        setSymbol(*symbol, label.symbol, tintColor(*symbol, label.tint), 16);
        text->setText(QString::fromStdString(AppStrings::shared().format("onboarding.library.savingTo", {label.folder})));
        // A folder the user chose is shown in the text colour, and the default is shown in the
        // placeholder colour.
        text->setForegroundRole(label.chosen ? QPalette::WindowText : QPalette::PlaceholderText);
    };
    // The same lambda draws the current choice now and then each later change, through the kept
    // subscription.
    redraw(model.libraryChoice.get());
    page->subscriptions.push_back(model.libraryChoice.observe(redraw));
    QObject::connect(choose, &QPushButton::clicked, page, [&model] { model.chooseLibraryFolder(); });

    auto* later = new QLabel(uiText("onboarding.library.changeLaterNote"));
    later->setWordWrap(true);
    later->setAlignment(Qt::AlignHCenter);
    QPalette tertiary = later->palette();
    QColor faint = tertiary.color(QPalette::WindowText);
    // The change-later note uses the text colour at 30% alpha, the same faint style as the model
    // page's background note.
    faint.setAlphaF(0.3);
    tertiary.setColor(QPalette::WindowText, faint);
    later->setPalette(tertiary);
    scaleFont(*later, 0.7);
    column->addWidget(later);
    column->addStretch(1);
    return page;
}

QWidget* doneStep(OnboardingModel&)
{
    QVBoxLayout* column = nullptr;
    auto* page = centredColumn(column);
    // The tile's symbol size comes from OnboardingModel::doneIconSize, scaled in paintEvent by the
    // application font.
    auto* tile = new SymbolTile(QStringLiteral("scroll"), OnboardingModel::doneIconSize);
    tile->setObjectName(QStringLiteral("doneIcon"));
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addLayout(headingGroup("onboarding.done.title", TextStyle::title, true));
    column->addWidget(secondaryText("onboarding.done.body", true));
    column->addStretch(1);
    return page;
}

void installOnboardingSteps(OnboardingView& view)
{
    // All five pages share the view's model, and each page's subscriptions last as long as that
    // page does.
    OnboardingModel& model = view.model();
    view.setPage(OnboardingStep::welcome, welcomeStep(model));
    view.setPage(OnboardingStep::permissions, permissionsStep(model));
    view.setPage(OnboardingStep::autoLaunch, autoLaunchStep(model));
    view.setPage(OnboardingStep::library, libraryStep(model));
    view.setPage(OnboardingStep::done, doneStep(model));
}

} // namespace ostrel

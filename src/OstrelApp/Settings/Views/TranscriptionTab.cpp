/*
 * Builds the Transcription tab as three group boxes in a scrolling column and keeps it in step
 * with TranscriptionTabModel. Each observable is read once during construction and then observed,
 * and the subscriptions are held in subscriptions_. User actions call model methods; the model
 * answers by changing observables, which come back through showPicker, showRows, the error lines
 * and setAdvanced. Confirmation observables open a window-modal box through ask(), and the chosen
 * button goes back to the model. Each ModelRowView finds its pack by its index in the model's rows
 * when it is clicked.
 */
#include "OstrelApp/Settings/Views/TranscriptionTab.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Settings/Views/ScrollingColumn.hpp"
#include "OstrelApp/Settings/Views/SliderRow.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Captions are plain, wrapped text in the placeholder colour at 85% of the inherited size; for
// example, 13 pt becomes 11.05 pt.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

// A caption in the danger colour: failure lines and the redaction warning.
QLabel* dangerCaption(QWidget* parent)
{
    // caption() switched the foreground role to PlaceholderText, so the danger colour only shows
    // once the role is set back to WindowText.
    auto* label = caption({}, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesignColors::danger());
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

// The engine and named-entity error lines both use this: they are hidden when there is no error,
// and otherwise show the error inside the "settings.model.download.failed" text.
void showErrorLine(QLabel* line, const std::optional<std::string>& error)
{
    line->setVisible(error.has_value());
    if (error)
        line->setText(QString::fromStdString(AppStrings::shared().format("settings.model.download.failed", {*error})));
}

// This is indexed by the language combo's index, so it must keep the order the items are added in
// the constructor: ru, en, auto.
const char* languageValues[] = {"ru", "en", "auto"};

} // namespace

// All five widgets sit right-aligned after a leading stretch; display() decides which of them are
// visible.
ModelRowView::ModelRowView(TranscriptionTabModel& model, size_t index, QWidget* parent)
    : QWidget(parent), progress_(new QProgressBar(this)), status_(caption({}, this)),
      reveal_(new QPushButton(uiText("settings.reveal"), this)),
      redownload_(new QPushButton(uiText("settings.redownloadModel"), this)),
      download_(new QPushButton(uiText("settings.model.download"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // A range of 0 to 1000 keeps fractional progress; display() rounds row.progress to the nearest
    // step, so 0.4567 shows as 457.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    status_->setWordWrap(false);
    layout->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{progress_, status_, reveal_, redownload_, download_})
        layout->addWidget(w, 0, Qt::AlignVCenter);
    // The pack is looked up by index at click time, so a click acts on whatever pack the model's
    // row holds now; at() throws if the rows have fewer entries than index.
    const auto pack = [&model, index] { return model.rows.get().at(index).pack; };
    connect(reveal_, &QPushButton::clicked, this, [&model, pack] { model.revealPack(pack()); });
    connect(redownload_, &QPushButton::clicked, this, [&model, pack] { model.requestRedownload(pack()); });
    // An EngineKind pack downloads that engine; any other alternative of ModelPack goes to
    // downloadNER().
    connect(download_, &QPushButton::clicked, this, [&model, pack] {
        const ModelPack shown = pack();
        if (const auto* engine = std::get_if<EngineKind>(&shown))
            model.download(*engine);
        else
            model.downloadNER();
    });
}

// Downloading shows only the progress bar. Installed shows the SI size, or empty text when the
// byte count is unknown, for example 1500000000 bytes as "1.5 GB", together with reveal and
// re-download. Any other phase says "not installed", and only notInstalled shows the download
// button.
void ModelRowView::display(const ModelRow& row)
{
    using Phase = ModelRow::Phase;
    progress_->setVisible(row.phase == Phase::downloading);
    progress_->setValue(int(row.progress * 1000 + 0.5));
    progress_->setAccessibleName(QString::fromStdString(row.name));
    status_->setVisible(row.phase != Phase::downloading);
    if (row.phase == Phase::installed)
        status_->setText(row.bytes ? QLocale().formattedDataSize(*row.bytes, 1, QLocale::DataSizeSIFormat) : QString());
    else
        status_->setText(uiText("settings.model.notInstalled"));
    reveal_->setVisible(row.phase == Phase::installed);
    redownload_->setVisible(row.phase == Phase::installed);
    redownload_->setEnabled(row.redownloadEnabled);
    download_->setVisible(row.phase == Phase::notInstalled);
    download_->setEnabled(row.downloadEnabled);
}

TranscriptionTab::TranscriptionTab(TranscriptionTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), language_(new QComboBox(this)), engine_(new QComboBox(this)),
      redact_(new QCheckBox(uiText("settings.redactPII"), this)), warning_(nullptr), engineError_(nullptr),
      nerError_(nullptr), advanced_(new QToolButton(this)), advancedGroup_(nullptr)
{
    const auto& s = model.settingsModel().settings();
    // The scrolling column's parent widget is the scrolled content, and the three group boxes are
    // parented to it.
    auto* column = scrollingColumn(this);
    QWidget* content = column->parentWidget();

    // Language, engine, idle unload and the engine packs.
    auto* first = new QGroupBox(content);
    auto* form = new QFormLayout(first);
    for (const auto& [key, value] : {std::pair{"settings.defaultLanguage.russian", "ru"},
                                     std::pair{"settings.defaultLanguage.english", "en"},
                                     std::pair{"settings.defaultLanguage.auto", "auto"}})
        language_->addItem(uiText(key), QString::fromLatin1(value));
    language_->setCurrentIndex(language_->findData(QString::fromStdString(s.language))); // -1 off the list
    form->addRow(uiText("settings.defaultLanguage"), language_);
    // This is connected after the initial selection, so building the tab does not call
    // chooseLanguage; index -1 (nothing selected) is ignored.
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            model_.chooseLanguage(languageValues[index]);
    });
    // Each item shows the short name and carries the raw value as data; chooseEngine receives that
    // raw value, and showPicker looks items up by it.
    for (const auto engine : {EngineKind::gigaam, EngineKind::whisper})
        engine_->addItem(QString::fromUtf8(EngineKinds::shortDisplayName(engine).data()),
                         QString::fromUtf8(EngineKinds::rawValue(engine).data()));
    form->addRow(uiText("settings.sttEngine"), engine_);
    connect(engine_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            model_.chooseEngine(engine_->itemData(index).toString().toStdString());
    });
    form->addRow(caption(uiText("settings.sttEngine.note"), first));
    idle_ = new SliderRow(uiText("settings.idleModelUnload"), model.idleUnload(), uiText("settings.idleModelUnload.help"), first);
    form->addRow(idle_);
    // Rows 0 and 1 go in this group and row 2 in the next, so rows_ keeps the model's row order
    // that showRows pairs by position. The row labels read model.rows at indices 0 to 2.
    for (size_t i = 0; i < 2; ++i) {
        rows_.push_back(new ModelRowView(model, i, first));
        form->addRow(QString::fromStdString(model.rows.get()[i].name), rows_.back());
    }
    engineError_ = dangerCaption(first);
    form->addRow(engineError_);
    column->addWidget(first);

    // Redaction and the named-entity pack.
    auto* second = new QGroupBox(content);
    auto* redaction = new QFormLayout(second);
    // The initial check is set before the toggled connection, so it writes nothing back.
    redact_->setChecked(s.redactPII);
    redact_->setToolTip(uiText("settings.redactPII.help"));
    connect(redact_, &QCheckBox::toggled, this, [this](bool on) { model_.setRedactPII(on); });
    redaction->addRow(redact_);
    redaction->addRow(caption(uiText("settings.redactPII.note"), second));
    rows_.push_back(new ModelRowView(model, 2, second));
    redaction->addRow(QString::fromStdString(model.rows.get()[2].name), rows_.back());
    nerError_ = dangerCaption(second);
    redaction->addRow(nerError_);
    // The warning's text is fixed; only its visibility follows showRedactionWarning.
    warning_ = dangerCaption(second);
    warning_->setText(uiText("settings.redactPII.modelMissing"));
    redaction->addRow(warning_);
    column->addWidget(second);

    // Advanced: a disclosure row over the log folder and the diagnostics window.
    auto* third = new QGroupBox(content);
    auto* advancedColumn = new QVBoxLayout(third);
    advanced_->setText(uiText("settings.advanced"));
    advanced_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advanced_->setAutoRaise(true);
    advanced_->setCheckable(true);
    advanced_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    advanced_->setIcon(SymbolIcon::make("chevron.right", palette().color(QPalette::PlaceholderText)));
    advanced_->setIconSize(QSize(10, 10));
    advancedColumn->addWidget(advanced_);
    advancedGroup_ = new QWidget(third);
    auto* advancedForm = new QFormLayout(advancedGroup_);
    advancedForm->setContentsMargins(0, 0, 0, 0);
    auto* revealLogs = new QPushButton(uiText("settings.reveal"), advancedGroup_);
    connect(revealLogs, &QPushButton::clicked, this, [this] { model_.revealLogs(); });
    advancedForm->addRow(uiText("settings.logs"), revealLogs);
    auto* diagnostics = new QPushButton(uiText("settings.openDiagnostics"), advancedGroup_);
    connect(diagnostics, &QPushButton::clicked, this, [this] { model_.openDiagnostics(); });
    advancedForm->addRow(uiText("settings.audioActivity"), diagnostics);
    advancedColumn->addWidget(advancedGroup_);
    // A click does not open or close the group itself; the model flips showAdvanced, and the
    // observer below calls setAdvanced, which also rewrites the checkable button's state from the
    // model.
    connect(advanced_, &QToolButton::clicked, this, [this] { model_.toggleAdvanced(); });
    column->addWidget(third);
    column->addStretch(1);

    // The current values are applied before subscribing, so the tab starts complete without
    // waiting for a change.
    showPicker(model.enginePicker.get());
    showRows(model.rows.get());
    showErrorLine(engineError_, model.downloadError.get());
    showErrorLine(nerError_, model.nerDownloadError.get());
    warning_->setVisible(model.showRedactionWarning.get());
    advancedGroup_->setVisible(model.showAdvanced.get());
    // The tab is not shown yet, so setAdvanced takes its unanimated branch here.
    setAdvanced(model.showAdvanced.get());

    subscriptions_.push_back(model.enginePicker.observe([this](const EnginePicker& p) { showPicker(p); }));
    subscriptions_.push_back(model.rows.observe([this](const std::vector<ModelRow>& rows) { showRows(rows); }));
    subscriptions_.push_back(model.downloadError.observe([this](const auto& e) { showErrorLine(engineError_, e); }));
    subscriptions_.push_back(model.nerDownloadError.observe([this](const auto& e) { showErrorLine(nerError_, e); }));
    subscriptions_.push_back(model.showRedactionWarning.observe([this](bool shown) { warning_->setVisible(shown); }));
    subscriptions_.push_back(model.showAdvanced.observe([this](bool expanded) { setAdvanced(expanded); }));
    // Only true opens a box; false does nothing to a box that is already open. The answer is
    // reported to the model, and Cancel or dismissing reports false.
    subscriptions_.push_back(model.confirmDownloadGigaam.observe([this](bool shown) {
        if (shown)
            ask("alert.engine.downloadGigaam", "alert.engine.downloadGigaam.message", "settings.model.download", false,
                [this](bool download) { model_.confirmGigaam(download); });
    }));
    subscriptions_.push_back(model.confirmWhisperForLanguage.observe([this](bool shown) {
        if (shown)
            ask("alert.language.needsWhisper", "alert.language.needsWhisper.message", "settings.model.download", false,
                [this](bool download) { model_.confirmLanguage(download); });
    }));
    // Re-downloading deletes the installed pack, so its confirm button takes the destructive role.
    subscriptions_.push_back(model.confirmRedownload.observe([this](const std::optional<ModelPack>& pack) {
        if (pack)
            ask("settings.redownload.confirmTitle", "settings.redownload.confirmMessage", "settings.redownload.confirmDelete",
                true, [this](bool remove) { model_.answerRedownload(remove); });
    }));
}

// The model is told on every show, after Qt's own handling of the event.
void TranscriptionTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.show();
}

// With signals blocked, mirroring the model does not call chooseEngine back. A value with no item
// selects index -1.
void TranscriptionTab::showPicker(const EnginePicker& picker)
{
    const QSignalBlocker block(engine_);
    engine_->setCurrentIndex(engine_->findData(QString::fromStdString(picker.value)));
    engine_->setEnabled(picker.enabled);
}

// Views and rows are paired by position up to the shorter list, so extra rows or views are left
// alone.
void TranscriptionTab::showRows(const std::vector<ModelRow>& rows)
{
    for (size_t i = 0; i < rows.size() && i < rows_.size(); ++i)
        rows_[i]->display(rows[i]);
}

// The button's checked state, accessible description and chevron are always updated. The group
// only animates when its visibility must change, motion is allowed and the tab is visible.
void TranscriptionTab::setAdvanced(bool expanded)
{
    {
        // This keeps the button's signals from firing while it mirrors the model.
        const QSignalBlocker block(advanced_);
        advanced_->setChecked(expanded);
    }
    advanced_->setAccessibleDescription(uiText(expanded ? "common.expanded" : "common.collapsed"));
    advanced_->setIcon(SymbolIcon::make(expanded ? "chevron.down" : "chevron.right",
                                        palette().color(QPalette::PlaceholderText)));
    // The group already matches, so there is nothing to animate.
    if (advancedGroup_->isVisible() == expanded)
        return;
    // Jumping straight to the end state also lifts any height cap that an earlier animation left
    // behind.
    if (AppearanceProvider::shared().reduceMotion() || !isVisible()) {
        advancedGroup_->setMaximumHeight(QWIDGETSIZE_MAX);
        advancedGroup_->setVisible(expanded);
        return;
    }
    // The group grows from (or shrinks to) nothing.
    const int full = advancedGroup_->sizeHint().height();
    advancedGroup_->setVisible(true);
    auto* animation = new QPropertyAnimation(advancedGroup_, "maximumHeight", advancedGroup_);
    animation->setDuration(200);
    animation->setStartValue(expanded ? 0 : full);
    animation->setEndValue(expanded ? full : 0);
    connect(animation, &QPropertyAnimation::finished, advancedGroup_, [group = advancedGroup_, expanded] {
        group->setMaximumHeight(QWIDGETSIZE_MAX);
        group->setVisible(expanded);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The box is window-modal through open() and deletes itself on close. The title is both the window
// title and the main text, with the message as informative text.
void TranscriptionTab::ask(const char* titleKey, const char* messageKey, const char* firstKey, bool destructive,
                           std::function<void(bool)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Question, uiText(titleKey), uiText(messageKey), QMessageBox::NoButton, this);
    box->setText(uiText(titleKey));
    box->setInformativeText(uiText(messageKey));
    QPushButton* first = box->addButton(uiText(firstKey), destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    box->addButton(uiText("alert.cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, first, answer = std::move(answer)] {
        // dialog_ is cleared only if it still points to this box, because a later ask() may
        // already have replaced it.
        if (dialog_ == box)
            dialog_ = nullptr;
        answer(box->clickedButton() == first); // dismissing is cancelling
    });
    box->open();
}

} // namespace ostrel

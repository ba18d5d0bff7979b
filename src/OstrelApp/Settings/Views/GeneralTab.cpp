/*
 * Builds the General tab's widgets over a GeneralTabModel: interface language, launch at login,
 * notifications with their permission row, two shortcut fields, the onboarding replay button and
 * the assistant section. Model values reach the widgets through observers that set them under a
 * QSignalBlocker, so pushing a value back never fires the widget's own handler and calls the model
 * again; user changes go to the model's methods. The restart and assistant message boxes open
 * window-modal when the model raises their flags, and report back to the model when they finish.
 * Each time the tab is shown, the model refreshes and the assistant rows are read again.
 */
#include "OstrelApp/Settings/Views/GeneralTab.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/Views/ShortcutEdit.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The hotkey store writes "Super"; QKeySequence reads and writes "Meta".
QKeySequence sequenceOf(const std::string& stored)
{
    // A stored "Ctrl+Super+K" is parsed as "Ctrl+Meta+K"; PortableText keeps the key names the
    // same whatever the system language.
    return QKeySequence::fromString(QString::fromStdString(stored).replace("Super", "Meta"), QKeySequence::PortableText);
}

std::string storedOf(const QKeySequence& sequence)
{
    // An empty sequence stores an empty string. Otherwise only the first combination is kept, and
    // "Meta" turns back into "Super".
    if (sequence.isEmpty())
        return {};
    return QKeySequence(sequence[0]).toString(QKeySequence::PortableText).replace("Meta", "Super").toStdString();
}

// Same order as the combo's items; the index handler indexes this table directly.
const char* languageValues[] = {"system", "ru", "en"};

} // namespace

GeneralTab::GeneralTab(GeneralTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), language_(new QComboBox(this)), launch_(new QCheckBox(uiText("settings.launchAtLogin"), this)),
      notifications_(new QCheckBox(uiText("settings.showNotifications"), this)), notificationsRow_(new QWidget(this))
{
    auto* column = new QVBoxLayout(this);

    auto* first = new QGroupBox(this);
    auto* form = new QFormLayout(first);
    // Each item carries its stored value as data, which setLanguage finds with findData.
    language_->addItem(uiText("settings.lang.system"), "system");
    language_->addItem(uiText("settings.lang.russian"), "ru");
    language_->addItem(uiText("settings.lang.english"), "en");
    form->addRow(uiText("settings.interfaceLanguage"), language_);
    form->addRow(launch_);
    form->addRow(notifications_);
    auto* rowLayout = new QHBoxLayout(notificationsRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    notificationsNote_ = new QLabel(notificationsRow_);
    notificationsNote_->setObjectName(QStringLiteral("notificationsNote"));
    notificationsNote_->setWordWrap(true);
    notificationsNote_->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = notificationsNote_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    notificationsNote_->setFont(caption);
    notificationsEnable_ = new QPushButton(uiText("settings.notifications.enable"), notificationsRow_);
    notificationsEnable_->setObjectName(QStringLiteral("notificationsEnable"));
    rowLayout->addWidget(notificationsNote_, 1);
    rowLayout->addWidget(notificationsEnable_);
    form->addRow(notificationsRow_);
    column->addWidget(first);

    auto* shortcuts = new QGroupBox(uiText("settings.section.shortcuts"), this);
    auto* shortcutForm = new QFormLayout(shortcuts);
    shortcutForm->addRow(uiText("settings.shortcut.contextAction"), shortcutRow("contextAction", "settings.shortcut.contextAction"));
    shortcutForm->addRow(uiText("settings.shortcut.openLibrary"), shortcutRow("openLibrary", "settings.shortcut.openLibrary"));
    column->addWidget(shortcuts);

    auto* onboarding = new QGroupBox(this);
    auto* onboardingForm = new QFormLayout(onboarding);
    auto* replay = new QPushButton(uiText("settings.onboarding.replay"), onboarding);
    onboardingForm->addRow(uiText("settings.onboarding"), replay);
    column->addWidget(onboarding);

    column->addWidget(assistantSection());
    column->addStretch(1);

    auto setLanguage = [this](const std::string& value) {
        const QSignalBlocker block(language_);
        // findData gives -1 for an unknown value, and max with 0 then shows the first item,
        // system; nothing is written to the model because signals are blocked.
        language_->setCurrentIndex(std::max(0, language_->findData(QString::fromStdString(value))));
    };
    setLanguage(model_.uiLanguage.get());
    subscriptions_.push_back(model_.uiLanguage.observe(setLanguage));
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The bounds check keeps index -1, which a cleared combo reports, out of the three-entry
        // table.
        if (index >= 0 && index < 3)
            model_.chooseLanguage(languageValues[index]);
    });
    subscriptions_.push_back(model_.confirmRestart.observe([this](bool shown) {
        if (shown)
            showConfirmation();
    }));

    auto setLaunch = [this](bool on) {
        const QSignalBlocker block(launch_);
        launch_->setChecked(on);
    };
    // The checkbox is set before its toggled handler is connected, so the initial value doesn't
    // reach the model.
    setLaunch(model_.launchAtLogin.get());
    subscriptions_.push_back(model_.launchAtLogin.observe(setLaunch));
    connect(launch_, &QCheckBox::toggled, this, [this](bool on) { model_.setLaunchAtLogin(on); });

    // Read once from the settings with no observer, and set before connecting, so building the tab
    // writes nothing.
    notifications_->setChecked(model_.settingsModel().settings().showNotifications);
    connect(notifications_, &QCheckBox::toggled, this, [this](bool on) { model_.setShowNotifications(on); });
    showNotificationRow();
    // Both the authorization and the reach changes redraw the same row from
    // model_.notificationRow().
    subscriptions_.push_back(model_.notifAuthorized.observe([this](bool) { showNotificationRow(); }));
    subscriptions_.push_back(model_.notifReach.observe([this](const auto&) { showNotificationRow(); }));
    connect(notificationsEnable_, &QPushButton::clicked, this, [this] { model_.enableNotifications(); });
    connect(replay, &QPushButton::clicked, this, [this] { model_.replayOnboarding(); });
    // The model is told each time the application becomes active, for as long as the tab exists,
    // since the tab is the connection's context.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model_.applicationBecameActive();
    });
}

void GeneralTab::showNotificationRow()
{
    const NotificationRowLook look = model_.notificationRow();
    notificationsRow_->setVisible(look.shown);
    // An empty key clears the note instead of looking up a string.
    notificationsNote_->setText(look.textKey.empty() ? QString() : uiText(look.textKey));
    notificationsEnable_->setVisible(look.button);
}

QWidget* GeneralTab::shortcutRow(const char* name, const char* key)
{
    auto* row = new QWidget(this);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* fieldRow = new QHBoxLayout;
    // The field starts with the stored combination, converted from the store's spelling.
    auto* edit = new ShortcutEdit(sequenceOf(model_.shortcut(name)), row);
    edit->setAccessibleName(uiText(key));
    // A static call: one placeholder shared by every ShortcutEdit, set again for each row.
    ShortcutEdit::setPlaceholderText(uiText("settings.shortcut.placeholder"));
    auto* clear = new QToolButton(row);
    clear->setText(uiText("settings.shortcut.clear"));
    clear->setToolTip(uiText("settings.shortcut.clear"));
    fieldRow->addWidget(edit, 1);
    fieldRow->addWidget(clear);
    column->addLayout(fieldRow);
    // Why the last combination was refused, under the field until it goes.
    auto* note = new QLabel(row);
    note->setObjectName(QStringLiteral("shortcutNote"));
    note->setWordWrap(true);
    QFont caption = note->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note->setFont(caption);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, DesignColors::danger());
    note->setPalette(palette);
    column->addWidget(note);
    // Any name other than "contextAction" fills the library slots.
    const bool context = std::string_view(name) == "contextAction";
    (context ? contextEdit_ : libraryEdit_) = edit;
    (context ? contextNote_ : libraryNote_) = note;
    const std::string shortcut = name;
    // The note hides itself whenever the model's text is empty.
    const auto showNote = [note](const std::string& text) {
        note->setText(QString::fromStdString(text));
        note->setVisible(!text.empty());
    };
    showNote(model_.shortcutNote(shortcut).get());
    subscriptions_.push_back(model_.shortcutNote(shortcut).observe(showNote));
    // One combination each: Qt records up to four, the first is kept.
    connect(edit, &QKeySequenceEdit::keySequenceChanged, this, [edit](const QKeySequence& sequence) {
        // Trimming to the first combination under a blocker keeps the shortened sequence from
        // coming back into this handler.
        if (sequence.count() > 1) {
            const QSignalBlocker block(edit);
            edit->setKeySequence(QKeySequence(sequence[0]));
        }
    });
    // The field may say so while the tab itself is going.
    edit->onRecording = [model = &model_](bool recording) { model->setRecordingShortcut(recording); };
    // Also a refused or empty field shows the stored combination again.
    connect(edit, &QKeySequenceEdit::editingFinished, this, [this, edit, shortcut] {
        // The field is set to whatever the model returns, under a blocker so keySequenceChanged
        // doesn't fire for it.
        const std::string shown = model_.finishShortcut(shortcut, storedOf(edit->keySequence()));
        const QSignalBlocker block(edit);
        edit->setKeySequence(sequenceOf(shown));
    });
    connect(clear, &QToolButton::clicked, this, [this, edit, shortcut] {
        // The field is emptied first, then the model drops the stored combination.
        edit->clear();
        model_.clearShortcut(shortcut);
    });
    return row;
}

ShortcutEdit* GeneralTab::shortcutEdit(std::string_view name) const
{
    // Any other name gives nullptr.
    return name == "contextAction" ? contextEdit_ : name == "openLibrary" ? libraryEdit_ : nullptr;
}

QLabel* GeneralTab::shortcutNote(std::string_view name) const
{
    return name == "contextAction" ? contextNote_ : name == "openLibrary" ? libraryNote_ : nullptr;
}

QWidget* GeneralTab::assistantSection()
{
    auto* section = new QGroupBox(uiText("settings.section.mcp"), this);
    mcpForm_ = new QFormLayout(section);
    mcpIntro_ = new QLabel(section);
    mcpIntro_->setWordWrap(true);
    // The intro is caption-sized placeholder-coloured text, like the other notes in this tab.
    mcpIntro_->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = mcpIntro_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    mcpIntro_->setFont(caption);
    mcpForm_->addRow(mcpIntro_);

    mcpCommandRow_ = new QWidget(section);
    auto* commandLayout = new QHBoxLayout(mcpCommandRow_);
    commandLayout->setContentsMargins(0, 0, 0, 0);
    commandLayout->setSpacing(8);
    mcpCommand_ = new ElidedLabel(QString(), mcpCommandRow_);
    // The command is shown in the system's fixed-width font at the caption size.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(caption.pointSizeF());
    mcpCommand_->setFont(mono);
    mcpCommand_->setForegroundRole(QPalette::PlaceholderText);
    mcpCopy_ = new QToolButton(mcpCommandRow_);
    mcpCopy_->setAutoRaise(true); // borderless
    mcpCopy_->setToolTip(uiText("settings.mcp.copyCommand"));
    // The button shows only an icon, so its tooltip also serves as its accessible name.
    mcpCopy_->setAccessibleName(mcpCopy_->toolTip());
    mcpCopy_->setCursor(Qt::PointingHandCursor);
    commandLayout->addWidget(mcpCommand_, 1);
    commandLayout->addWidget(mcpCopy_);
    mcpForm_->addRow(uiText("settings.mcp.claudeCode"), mcpCommandRow_);

    mcpAdd_ = new QPushButton(uiText("settings.mcp.claudeDesktop.add"), section);
    mcpAdd_->setToolTip(uiText("settings.mcp.claudeDesktop.help"));
    mcpForm_->addRow(uiText("settings.mcp.claudeDesktop"), mcpAdd_);
    // Filled once here, before the copy icon is set.
    showAssistantRows();

    auto setCopyIcon = [this](bool copied) {
        // The icon switches to a checkmark while the model reports the command as copied, and back
        // again.
        const QString symbol = copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
        mcpCopy_->setIcon(SymbolIcon::make(symbol, palette().color(QPalette::WindowText)));
        mcpCopy_->setProperty("symbol", symbol);
    };
    setCopyIcon(model_.mcpCommandCopied.copied.get());
    subscriptions_.push_back(model_.mcpCommandCopied.copied.observe(setCopyIcon));
    // The tool's path may change between two presses (a moved install).
    connect(mcpCopy_, &QToolButton::clicked, this, [this] {
        // The rows are refreshed right before the model copies.
        showAssistantRows();
        model_.copyClaudeCodeCommand();
    });
    connect(mcpAdd_, &QPushButton::clicked, this, [this] { model_.addToClaudeDesktop(); });
    subscriptions_.push_back(model_.showMCPAlert.observe([this](bool shown) {
        if (shown)
            showAssistantAlert();
    }));
    return section;
}

void GeneralTab::showAssistantRows()
{
    // Without the companion tool, the command row and the add row are hidden and the copy button
    // is disabled; the intro still shows the model's text.
    const bool present = model_.companionToolPresent();
    mcpIntro_->setText(QString::fromStdString(model_.assistantIntro()));
    mcpCommand_->setFullText(QString::fromStdString(model_.claudeCodeCommand()));
    mcpCopy_->setEnabled(present);
    // setRowVisible hides the row's label along with its field.
    mcpForm_->setRowVisible(mcpCommandRow_, present);
    mcpForm_->setRowVisible(mcpAdd_, present);
}

void GeneralTab::showAssistantAlert()
{
    // One box is reused while it is open; on finish it is scheduled for deletion and the pointer
    // is cleared, so the next alert builds a new one.
    if (!mcpAlert_) {
        mcpAlert_ = new QMessageBox(QMessageBox::Information, {}, {}, QMessageBox::NoButton, this);
        // The button in the interface's language: Qt's own "OK" is not translated.
        mcpAlert_->addButton(uiText("alert.done"), QMessageBox::AcceptRole);
        mcpAlert_->setWindowModality(Qt::WindowModal);
        connect(mcpAlert_, &QMessageBox::finished, this, [this] {
            mcpAlert_->deleteLater();
            mcpAlert_ = nullptr;
            model_.dismissMCPAlert();
        });
    }
    const QString title = QString::fromStdString(model_.mcpAlertTitle());
    mcpAlert_->setWindowTitle(title);
    // The title is also the main text, under the window title.
    mcpAlert_->setText(title);
    mcpAlert_->setInformativeText(QString::fromStdString(model_.mcpAlertBody()));
    mcpAlert_->open();
}

void GeneralTab::showConfirmation()
{
    // One confirmation at a time: a flag raised while one is open does nothing.
    if (confirm_)
        return;
    // The same string serves as both the window title and the question.
    confirm_ = new QMessageBox(QMessageBox::Question, uiText("settings.interfaceLanguage.restartWarning"),
                               uiText("settings.interfaceLanguage.restartWarning"), QMessageBox::NoButton, this);
    auto* restart = confirm_->addButton(uiText("settings.interfaceLanguage.restart"), QMessageBox::AcceptRole);
    confirm_->addButton(uiText("alert.cancel"), QMessageBox::RejectRole);
    // The box deletes itself on close; finished clears confirm_ so the pointer isn't used
    // afterwards.
    confirm_->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm_, &QMessageBox::finished, this, [this, restart] {
        // Only a click on the restart button restarts; every other way of closing cancels.
        const bool restarting = confirm_->clickedButton() == restart;
        confirm_ = nullptr;
        if (restarting)
            model_.restart();
        else
            model_.cancelRestart();
    });
    confirm_->open();
}

void GeneralTab::showEvent(QShowEvent* event)
{
    // The base handler runs first; then the model refreshes and the assistant rows are read again,
    // since the companion tool may have come or gone while the tab was hidden.
    QWidget::showEvent(event);
    model_.show();
    showAssistantRows();
}

} // namespace ostrel

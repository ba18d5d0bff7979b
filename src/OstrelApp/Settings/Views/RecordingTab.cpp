/*
 * Builds the Recording tab: a capture section (microphone, three sliders, bitrate, two toggles)
 * and a storage section (library folder, copy toggle, cleanup period) in a scrolling column, each
 * control writing straight to RecordingTabModel. Initial values come from the model's settings
 * snapshot, and the local helpers set them before connecting, so building the tab never calls a
 * setter. The library label follows the model's observable display text, and a second observable
 * opens a warning box whenever the model asks for one. The microphone list is rebuilt on every
 * show, so devices added while the window was hidden appear.
 */
#include "OstrelApp/Settings/Views/RecordingTab.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/Views/ScrollingColumn.hpp"
#include "OstrelApp/Settings/Views/SliderRow.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Check box labelled by `key`, with `key` + ".help" as tooltip; `parent` is the connection's
// context, so the callback stops when the parent is destroyed.
QCheckBox* toggle(QWidget* parent, const char* key, bool value, std::function<void(bool)> changed)
{
    auto* box = new QCheckBox(uiText(key), parent);
    // Set before the connect, so the initial value does not reach `changed`.
    box->setChecked(value);
    box->setToolTip(uiText((std::string(key) + ".help").c_str()));
    QObject::connect(box, &QCheckBox::toggled, parent, std::move(changed));
    return box;
}

// Combo box whose items carry their numbers as item data; `changed` receives the chosen item's
// number, not its index.
QComboBox* picker(QWidget* parent, const char* key, const std::vector<std::pair<const char*, int64_t>>& entries,
                  int64_t value, std::function<void(int64_t)> changed)
{
    auto* box = new QComboBox(parent);
    for (const auto& [text, v] : entries)
        box->addItem(uiText(text), QVariant::fromValue<qlonglong>(v));
    // With entries 128, 192 and 256, a value of 192 selects index 1, and a value of 160 leaves
    // nothing selected.
    box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(value))); // -1 for a value off the list
    box->setToolTip(uiText((std::string(key) + ".help").c_str()));
    QObject::connect(box, &QComboBox::currentIndexChanged, parent, [box, changed = std::move(changed)](int index) {
        // An index of -1 means no selection (for instance after clearing), which has no number to
        // report.
        if (index >= 0)
            changed(box->itemData(index).toLongLong());
    });
    return box;
}

} // namespace

RecordingTab::RecordingTab(RecordingTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), microphone_(new QComboBox(this)), library_(new QLabel(this))
{
    // Snapshot used only for the initial values below; later changes go through model_.
    const auto& s = model.settingsModel().settings();
    auto* column = scrollingColumn(this);
    QWidget* content = column->parentWidget();

    auto* capture = new QGroupBox(uiText("settings.section.capture"), content);
    auto* form = new QFormLayout(capture);
    form->addRow(uiText("settings.microphoneSource"), microphone_);
    // Filled before the connect, so the initial fill cannot call setMicrophone.
    fillMicrophones();
    connect(microphone_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            model_.setMicrophone(microphone_->itemData(index).toString().toStdString());
    });
    using Slider = RecordingTabModel::Slider;
    // The push order here is what sliderRow() relies on, since it indexes sliders_ by the enum's
    // value.
    for (auto [which, label] : {std::pair{Slider::preRoll, "settings.preRollBuffer"},
                                std::pair{Slider::watchdog, "settings.endOfCallWatchdog"},
                                std::pair{Slider::minCallDuration, "settings.minCallDuration"}}) {
        auto* row = new SliderRow(uiText(label), model.slider(which), uiText((std::string(label) + ".help").c_str()), capture);
        sliders_.push_back(row);
        form->addRow(row);
    }
    form->addRow(uiText("settings.aacBitrate"),
                 picker(capture, "settings.aacBitrate",
                        {{"settings.aacBitrate.128", 128}, {"settings.aacBitrate.192", 192}, {"settings.aacBitrate.256", 256}},
                        s.aacBitrateKbps, [this](int64_t v) { model_.setBitrate(v); }));
    form->addRow(toggle(capture, "settings.echoCleanup", s.echoCancellation, [this](bool v) { model_.setEchoCancellation(v); }));
    form->addRow(toggle(capture, "settings.consentReminder", s.recordingConsentReminder,
                        [this](bool v) { model_.setConsentReminder(v); }));
    column->addWidget(capture);

    auto* storage = new QGroupBox(uiText("settings.section.storage"), content);
    auto* storageForm = new QFormLayout(storage);
    auto* libraryRow = new QWidget(storage);
    auto* libraryLayout = new QHBoxLayout(libraryRow);
    libraryLayout->setContentsMargins(0, 0, 0, 0);
    libraryLayout->setSpacing(8);
    // Plain text so a folder name containing markup is shown literally.
    library_->setForegroundRole(QPalette::PlaceholderText);
    library_->setTextFormat(Qt::PlainText);
    // The small minimum lets the row shrink; the elided text and the tooltip carry the full path.
    library_->setMinimumWidth(40);
    auto* change = new QPushButton(uiText("settings.libraryFolder.change"), libraryRow);
    // Stretch 1 gives the label all spare width and keeps the button at its natural size.
    libraryLayout->addWidget(library_, 1);
    libraryLayout->addWidget(change);
    storageForm->addRow(uiText("settings.libraryFolder"), libraryRow);
    auto* note = new QLabel(uiText("settings.libraryFolder.note"), storage);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = note->font();
    // A 10 pt font becomes an 8.5 pt caption.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note->setFont(caption);
    storageForm->addRow(note);
    storageForm->addRow(toggle(storage, "settings.copyDropped", s.copyDroppedToLibrary, [this](bool v) { model_.setCopyDropped(v); }));
    storageForm->addRow(uiText("settings.autoCleanup"),
                        picker(storage, "settings.autoCleanup",
                               {{"settings.autoCleanup.never", 0}, {"settings.autoCleanup.30", 30},
                                {"settings.autoCleanup.90", 90}, {"settings.autoCleanup.365", 365}},
                               s.autoCleanupDays, [this](int64_t v) { model_.setAutoCleanupDays(v); }));
    column->addWidget(storage);
    column->addStretch(1);

    auto showLibrary = [this](const std::string& text) {
        const QString full = QString::fromStdString(text);
        library_->setToolTip(full);
        // Elided in the middle so both ends of the path stay visible; at construction the label
        // may not be laid out yet, so the width used is at least 200 px.
        library_->setText(library_->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(library_->width(), 200)));
    };
    // Shown once now, then again on each change the observable reports.
    showLibrary(model_.libraryDisplay.get());
    subscriptions_.push_back(model_.libraryDisplay.observe(showLibrary));
    connect(change, &QPushButton::clicked, this, [this] { model_.chooseLibraryFolder(); });
    subscriptions_.push_back(model_.showLibraryBusyAlert.observe([this](std::optional<LibraryBusy> reason) {
        // Also skips the empty value written back when a box closes.
        if (!reason)
            return;
        const auto keys = libraryBusyKeys(*reason);
        auto* box =
            new QMessageBox(QMessageBox::Warning, uiText(keys.title), uiText(keys.body), QMessageBox::NoButton, this);
        // The button in the interface's language: Qt's own "OK" is not translated.
        box->addButton(uiText("alert.done"), QMessageBox::AcceptRole);
        // Window-modal and non-blocking through open(); the box deletes itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Clears the request once the user dismisses the box.
        connect(box, &QMessageBox::finished, this, [this] { model_.showLibraryBusyAlert = std::nullopt; });
        box->open();
    }));
}

void RecordingTab::fillMicrophones()
{
    // Blocks currentIndexChanged during clear, add and select, so the transient indexes never
    // overwrite the model's choice.
    const QSignalBlocker block(microphone_);
    microphone_->clear();
    for (const auto& entry : model_.microphoneEntries())
        microphone_->addItem(QString::fromStdString(entry.title), QString::fromStdString(entry.uid));
    // A stored device no longer present gives findData -1, clamped to 0, so the first entry is
    // shown without the model being changed; with no entries nothing is selected.
    microphone_->setCurrentIndex(std::max(0, microphone_->findData(QString::fromStdString(model_.microphone()))));
}

void RecordingTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fillMicrophones(); // devices plugged in meanwhile
}

} // namespace ostrel

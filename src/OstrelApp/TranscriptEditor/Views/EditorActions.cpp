/*
 * Builds the editor's toolbar row of bold, share, save-as and save. The QActions own the
 * shortcuts, text and icons, and the buttons mirror them through setDefaultAction. Share entries
 * pass a snapshot taken when the menu opens to the sharer. Enabled states follow the model's
 * editing and dirty observables, whose subscriptions are kept in editing_ and dirty_.
 */
#include "OstrelApp/TranscriptEditor/Views/EditorActions.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"
#include "OstrelApp/TranscriptEditor/Views/SaveLocationPicker.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

namespace ostrel {

namespace {

QAction* windowAction(QWidget* owner, const QKeySequence& keys)
{
    auto* action = new QAction(owner);
    action->setShortcut(keys);
    // WindowShortcut makes the keys work anywhere in the owner's window, not only when this row
    // has focus; the action is added to the owner so the shortcut can fire.
    action->setShortcutContext(Qt::WindowShortcut);
    owner->addAction(action);
    return action;
}

// The action carries the look: a tool button copies it from its default action.
QToolButton* button(QWidget* parent, QAction* action, const char* symbol, const char* label)
{
    auto* b = new QToolButton(parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    const QIcon icon = SymbolIcon::make(QString::fromLatin1(symbol), parent->palette().color(QPalette::WindowText));
    const QString name = uiText(label);
    // Without an action, as for the share button, the icon, text and tooltip go on the button
    // itself.
    if (action) {
        action->setIcon(icon);
        action->setText(name);
        b->setDefaultAction(action);
    } else {
        b->setIcon(icon);
        b->setText(name);
        b->setToolTip(name);
    }
    b->setAccessibleName(name);
    return b;
}

} // namespace

EditorActions::EditorActions(TranscriptEditorModel& model, SaveLocationPicker& picker, TranscriptSharer* sharer,
                             QWidget* parent)
    : QWidget(parent), model_(model), picker_(picker), sharer_(sharer)
{
    bold_ = windowAction(this, QKeySequence(Qt::CTRL | Qt::Key_B));
    saveAs_ = windowAction(this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    save_ = windowAction(this, QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(bold_, &QAction::triggered, this, [this] { model_.toggleBoldInSelection(); });
    connect(saveAs_, &QAction::triggered, this, [this] { saveAs(); });
    connect(save_, &QAction::triggered, this, [this] { model_.save(); });

    boldButton_ = button(this, bold_, "bold", "editor.bold");

    shareButton_ = button(this, nullptr, "square.and.arrow.up", "editor.share");
    shareButton_->setPopupMode(QToolButton::InstantPopup);
    shareMenu_ = new QMenu(shareButton_);
    const std::pair<const char*, ShareAction> entries[] = {
        {"editor.share.openWith", ShareAction::openWith},
        {"editor.share.showInFolder", ShareAction::showInFolder},
        {"editor.share.copyFile", ShareAction::copyFile},
    };
    for (const auto& [key, action] : entries) {
        auto* entry = shareMenu_->addAction(uiText(key));
        // With no sharer every entry is greyed out, and the click handler checks again.
        entry->setEnabled(sharer_ != nullptr);
        connect(entry, &QAction::triggered, this, [this, action = action] {
            // shareItem_ stays empty until the menu has opened at least once.
            if (sharer_ && shareItem_)
                sharer_->share(*shareItem_, action);
        });
    }
    // The text and name are taken once, when the menu opens.
    connect(shareMenu_, &QMenu::aboutToShow, this, [this] { shareItem_ = TranscriptShareItem::from(model_); });
    shareButton_->setMenu(shareMenu_);

    saveAsButton_ = button(this, saveAs_, "square.and.arrow.down.on.square", "editor.saveAs");

    saveButton_ = button(this, save_, "square.and.arrow.down", "editor.save");
    saveButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    saveButton_->setAutoRaise(false);
    manuscriptGlassButton(*saveButton_, true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (auto* b : {boldButton_, shareButton_, saveAsButton_, saveButton_})
        row->addWidget(b, 0, Qt::AlignVCenter);

    // Either change re-runs updateEnabled; the returned handles are kept as members so the
    // observations last as long as this widget.
    editing_ = model_.editingReplicaID().observe([this](const auto&) { updateEnabled(); });
    dirty_ = model_.isDirty().observe([this](bool) { updateEnabled(); });
    updateEnabled();
}

void EditorActions::updateEnabled()
{
    const bool editing = model_.editingReplicaID().get().has_value();
    bold_->setEnabled(editing);
    // Save stays available during an open edit even when the model is clean; save-as is always
    // available.
    save_->setEnabled(editing || model_.isDirty().get());
    saveAs_->setEnabled(true);
}

void EditorActions::saveAs()
{
    const auto request = model_.beginSaveAs();
    // The picker may answer after this widget is gone; the QPointer is null then and the copy is
    // skipped. The text is fixed by beginSaveAs now, so edits made while the picker is open are
    // not in the copy.
    QPointer<EditorActions> self(this);
    picker_.pickSaveLocation(window(), request.folder, request.suggestedName,
                             [self, text = request.text](std::optional<std::filesystem::path> file) {
                                 // Cancelling the picker gives nullopt and writes nothing.
                                 if (self && file)
                                     self->model_.writeCopy(*file, text);
                             });
}

} // namespace ostrel

/*
 * Shows a popup frame for renaming one speaker, with a name field, a merge warning and Cancel and
 * confirm buttons. Each change to the text asks ReplicaRowRules::renameState, passing the original
 * name, the draft and the document's speaker names. The answer decides whether the warning shows,
 * which label the confirm button gets and whether it is enabled. Confirming closes the popup and
 * passes the original name and the draft to the model's renameSpeaker. Because of
 * WA_DeleteOnClose, the popover is destroyed once it closes.
 */
#include "OstrelApp/TranscriptEditor/Views/RenamePopover.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TranscriptEditor/ReplicaRowRules.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorFonts.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {
constexpr int fieldWidth = 220;
} // namespace

RenamePopover::RenamePopover(TranscriptEditorModel& model, std::string speaker, QWidget* parent)
    : QFrame(parent, Qt::Popup), model_(model), speaker_(std::move(speaker))
{
    // Cancel, confirm and a click outside the Qt::Popup window all close the frame, and closing
    // deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("renamePopover"));
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* title = new QLabel(uiText("editor.renameSpeaker.title"), this);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    column->addWidget(title);
    // The field starts out holding the current name; popUp selects all of it, so typing replaces
    // the whole name.
    field_ = new QLineEdit(QString::fromStdString(speaker_), this);
    field_->setFixedWidth(fieldWidth);
    column->addWidget(field_);
    warning_ = new QLabel(uiText("editor.renameSpeaker.mergeWarning"), this);
    warning_->setFont(EditorFonts::caption(warning_->font()));
    warning_->setWordWrap(true);
    // The width matches the field, so a wrapped warning never makes the popup wider than the
    // field.
    warning_->setFixedWidth(fieldWidth);
    QPalette palette = warning_->palette();
    palette.setColor(QPalette::WindowText, DesignColors::warning());
    warning_->setPalette(palette);
    column->addWidget(warning_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(uiText("alert.cancel"), this);
    confirm_ = new QPushButton(this);
    // As the default button it is drawn as the primary action; Return itself reaches confirm
    // through returnPressed.
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    // Return confirms even while the button is off; the document then changes nothing.
    connect(field_, &QLineEdit::returnPressed, this, [this] { confirm(); });
    connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // The initial state, with the name unchanged, is computed before the popup is shown.
    refresh();
}

void RenamePopover::popUp(const QRect& anchor)
{
    adjustSize();
    // As a Qt::Popup this is a top-level window, so move takes the global coordinates given in
    // anchor; the popup sits 4 pixels below it.
    move(anchor.left(), anchor.bottom() + 4);
    show();
    // Focus and the selection are set after show, because a hidden widget cannot take focus.
    field_->setFocus(Qt::PopupFocusReason);
    field_->selectAll();
}

void RenamePopover::refresh()
{
    using State = ReplicaRowRules::RenameState;
    const auto state = ReplicaRowRules::renameState(speaker_, field_->text().toStdString(),
                                                    model_.document().get().speakerNames());
    // The warning shows only for a merge, meaning a name that renameState matches against another
    // speaker in the list.
    warning_->setVisible(state == State::merge);
    confirm_->setText(uiText(state == State::merge ? "editor.renameSpeaker.merge" : "editor.renameSpeaker.apply"));
    confirm_->setEnabled(state != State::disabled);
    // Resized after every refresh so the frame grows or shrinks as the warning appears or
    // disappears.
    adjustSize();
}

void RenamePopover::confirm()
{
    // The draft, the old name and the model are copied into locals before close(), so nothing
    // after it reads members of the closing popover.
    const std::string draft = field_->text().toStdString();
    const std::string from = speaker_;
    auto& model = model_;
    // Closing comes first, so the popup is gone before the model reports the rename.
    close();
    model.renameSpeaker(from, draft);
}

} // namespace ostrel

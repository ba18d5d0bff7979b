#include "OstrelApp/Settings/Views/ShortcutEdit.hpp"

#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace ostrel {

ShortcutEdit::ShortcutEdit(const QKeySequence& sequence, QWidget* parent)
    : QKeySequenceEdit(sequence, parent)
    , line_(findChild<QLineEdit*>())
{
    if (!line_)
        return;
    // Qt writes the field's text itself on every key and change; each text
    // is renamed as it comes.
    const auto rename = [this] {
        const QString named = superNamed(line_->text());
        if (named != line_->text()) {
            const QSignalBlocker block(line_);
            line_->setText(named);
        }
    };
    connect(line_, &QLineEdit::textChanged, this, rename);
    rename();
}

ShortcutEdit::~ShortcutEdit()
{
    // Qt's focus-out on destruction no longer reaches this class.
    setRecording(false);
}

void ShortcutEdit::focusInEvent(QFocusEvent* event)
{
    // Before the first key arrives.
    setRecording(true);
    QKeySequenceEdit::focusInEvent(event);
}

void ShortcutEdit::focusOutEvent(QFocusEvent* event)
{
    // The combination is stored first, so the hotkeys come back with it.
    QKeySequenceEdit::focusOutEvent(event);
    setRecording(false);
}

void ShortcutEdit::setRecording(bool recording)
{
    if (recording == recording_)
        return;
    recording_ = recording;
    if (onRecording)
        onRecording(recording);
}

QString ShortcutEdit::shownText() const { return line_ ? line_->text() : QString(); }

QString ShortcutEdit::superNamed(QString text)
{
    // The modifier ("Meta+"), or the logo key alone or last ("Meta", "Meta, ...").
    static const QRegularExpression meta(QStringLiteral("\\bMeta(?=\\+|,|$)"));
    return text.replace(meta, QStringLiteral("Super"));
}

} // namespace ostrel

#include "OstrelApp/Settings/Views/ShortcutEdit.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTranslator>

#include <cstring>

namespace ostrel {

namespace {

// Qt's one text of the key sequence editor, in the application's words.
class PlaceholderTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString text;

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (context && source && std::strcmp(context, "QKeySequenceEdit") == 0
            && std::strcmp(source, "Press shortcut") == 0)
            return text;
        return {};
    }
};

} // namespace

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

bool ShortcutEdit::eventFilter(QObject* watched, QEvent* event)
{
    // Every press in the application passes here while the field records;
    // one on another widget of this window leaves the field.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && hasFocus()) {
        const auto* target = static_cast<QWidget*>(watched);
        if (target != this && !isAncestorOf(target) && target->window() == window())
            clearFocus();
    }
    return QKeySequenceEdit::eventFilter(watched, event);
}

void ShortcutEdit::setRecording(bool recording)
{
    if (recording == recording_)
        return;
    recording_ = recording;
    if (qApp && recording)
        qApp->installEventFilter(this);
    else if (qApp)
        qApp->removeEventFilter(this);
    if (onRecording)
        onRecording(recording);
}

QString ShortcutEdit::shownText() const { return line_ ? line_->text() : QString(); }

void ShortcutEdit::setPlaceholderText(const QString& text)
{
    static QPointer<PlaceholderTranslator> translator;
    if (!qApp)
        return;
    if (!translator) {
        translator = new PlaceholderTranslator(qApp);
        translator->text = text;
        QCoreApplication::installTranslator(translator);
    }
    translator->text = text;
    // The fields already built say it now.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* edit = dynamic_cast<ShortcutEdit*>(widget); edit && edit->line_)
            edit->line_->setPlaceholderText(text);
    }
}

QString ShortcutEdit::placeholderText() const { return line_ ? line_->placeholderText() : QString(); }

QString ShortcutEdit::superNamed(QString text)
{
    // The modifier ("Meta+"), or the logo key alone or last ("Meta", "Meta, ...").
    static const QRegularExpression meta(QStringLiteral("\\bMeta(?=\\+|,|$)"));
    return text.replace(meta, QStringLiteral("Super"));
}

} // namespace ostrel

// The General tab's shortcut recorder: a QKeySequenceEdit that names the
// logo key "Super", as Linux desktops and our Help do (Qt's text says "Meta").
#pragma once

#include <QKeySequenceEdit>

class QLineEdit;

namespace ostrel {

class ShortcutEdit final : public QKeySequenceEdit {
public:
    explicit ShortcutEdit(const QKeySequence& sequence, QWidget* parent = nullptr);

    // What the field shows now, also while a combination is being pressed.
    QString shownText() const;
    // Qt's key text with the logo key named "Super".
    static QString superNamed(QString text);

private:
    QLineEdit* line_ = nullptr;
};

} // namespace ostrel

// The General tab's shortcut recorder: a QKeySequenceEdit that names the
// logo key "Super", as Linux desktops and our Help do (Qt's text says "Meta"),
// and says when it takes and leaves the keyboard focus (it records while it
// has it).
#pragma once

#include <QKeySequenceEdit>

#include <functional>

class QLineEdit;

namespace ostrel {

class ShortcutEdit final : public QKeySequenceEdit {
public:
    explicit ShortcutEdit(const QKeySequence& sequence, QWidget* parent = nullptr);
    ~ShortcutEdit() override;

    // True on taking the focus; false on losing it (after editingFinished)
    // or on going while it has it.
    std::function<void(bool recording)> onRecording;

    // What the field shows now, also while a combination is being pressed.
    QString shownText() const;
    // Qt's key text with the logo key named "Super".
    static QString superNamed(QString text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setRecording(bool recording);

    QLineEdit* line_ = nullptr;
    bool recording_ = false;
};

} // namespace ostrel

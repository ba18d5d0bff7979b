// The General tab's shortcut recorder: a QKeySequenceEdit that names the
// logo key "Super", as Linux desktops and our Help do (Qt's text says "Meta"),
// and says when it takes and leaves the keyboard focus (it records while it
// has it). A press of the mouse anywhere else in its window ends the
// recording: a click on the background takes no focus by itself, and the
// global shortcuts would stay suspended.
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
    // What an empty field says, in every recorder of the application: Qt's
    // own text is English only, and Qt writes it again at each reset, so it
    // is given as Qt's translation.
    static void setPlaceholderText(const QString& text);
    QString placeholderText() const;
    // Qt's key text with the logo key named "Super".
    static QString superNamed(QString text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setRecording(bool recording);

    QLineEdit* line_ = nullptr;
    bool recording_ = false;
};

} // namespace ostrel

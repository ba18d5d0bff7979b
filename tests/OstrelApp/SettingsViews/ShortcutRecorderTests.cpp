// The General tab's recorders over the real shortcut store: every key the
// store knows shows in the recorder, and finishing an edit stores the same
// combination again (the store's text and Qt's key-sequence text agree); a
// focused recorder holds the store's recording flag, and leaving it without a
// new combination keeps the stored one, as does a click outside it; a
// refused combination says why beside the field; the cleared field speaks
// the interface's language.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/KeyCombination.hpp"
#include "OstrelApp/SettingsViews/RecorderWindow.hpp"
#include "Support/Patience.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QKeySequenceEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using Recorder = test::RecorderWindow;

TEST(ShortcutRecorder, EveryStoredKeyShowsAndReadsBackUnchanged)
{
    std::vector<std::string> keys = {"A", "Z", "0", "9", "F1", "F12", "F35"};
    for (const auto name : KeyCombination::namedKeys())
        keys.emplace_back(name);
    for (const auto& key : keys) {
        const std::string stored = "Ctrl+Super+Shift+" + key;
        Recorder recorder(stored);
        ASSERT_TRUE(recorder.stored) << stored;
        ShortcutStore& shortcuts = recorder.shortcuts;
        auto* edit = recorder.edit();
        ASSERT_NE(edit, nullptr);
        EXPECT_FALSE(edit->keySequence().isEmpty()) << stored << " shows nothing";

        ASSERT_TRUE(shortcuts.setCombination("openLibrary", "Ctrl+Alt+K"));
        emit edit->editingFinished();
        EXPECT_EQ(shortcuts.combination("openLibrary"), stored) << "the recorder stored another combination";
    }
}

// The field names the logo key "Super" as Help and the desktop do: the
// stored combination, and a combination as it is being pressed.
TEST(ShortcutRecorder, TheFieldNamesTheLogoKeySuper)
{
    Recorder recorder("Super+Shift+O");
    ASSERT_TRUE(recorder.stored);
    ShortcutStore& shortcuts = recorder.shortcuts;
    auto* edit = recorder.edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->shownText(), "Super+Shift+O");

    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(edit, &down);
    };
    edit->clear();
    press(Qt::Key_K, Qt::MetaModifier | Qt::ControlModifier);
    // Qt's order, with the logo key first.
    EXPECT_TRUE(edit->shownText().startsWith("Super+Ctrl+K")) << edit->shownText().toStdString();
    EXPECT_FALSE(edit->shownText().contains("Meta"));
    emit edit->editingFinished();
    EXPECT_EQ(shortcuts.combination("openLibrary"), "Ctrl+Super+K");
}

// Shown and active, with the openLibrary recorder focused.
void focusRecorder(Recorder& recorder)
{
    recorder.view.show();
    recorder.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&recorder.view, ostrel::test::patienceMs()));
    recorder.edit()->setFocus();
    ASSERT_TRUE(recorder.edit()->hasFocus());
}

void leaveRecorder(Recorder& recorder)
{
    recorder.view.generalTab()->languagePicker()->setFocus();
    ASSERT_FALSE(recorder.edit()->hasFocus());
}

TEST(ShortcutRecorder, AFocusedRecorderHoldsTheRecordingFlag)
{
    Recorder recorder("Super+Shift+O");
    ASSERT_TRUE(recorder.stored);
    EXPECT_FALSE(recorder.shortcuts.recording.get());
    focusRecorder(recorder);
    EXPECT_TRUE(recorder.shortcuts.recording.get());
    leaveRecorder(recorder);
    EXPECT_FALSE(recorder.shortcuts.recording.get());

    focusRecorder(recorder);
    recorder.view.generalTab()->shortcutEdit("contextAction")->setFocus();
    EXPECT_TRUE(recorder.shortcuts.recording.get()) << "moving between recorders";
    leaveRecorder(recorder);
    EXPECT_FALSE(recorder.shortcuts.recording.get());
}

// A modifier pressed alone starts a recording and empties the field; leaving
// then is no choice, and the stored combination stays and shows again.
TEST(ShortcutRecorder, LeavingWithoutANewCombinationKeepsTheStoredOne)
{
    for (const Qt::Key modifier : {Qt::Key_Meta, Qt::Key_Shift, Qt::Key_Control}) {
        Recorder recorder("Super+Shift+O");
        ASSERT_TRUE(recorder.stored);
        focusRecorder(recorder);
        QTest::keyPress(recorder.edit(), modifier);
        EXPECT_TRUE(recorder.edit()->keySequence().isEmpty()) << "the recording did not start";
        QTest::keyRelease(recorder.edit(), modifier);
        leaveRecorder(recorder);
        EXPECT_EQ(recorder.shortcuts.combination("openLibrary"), "Super+Shift+O") << modifier;
        EXPECT_EQ(recorder.edit()->shownText(), "Super+Shift+O") << modifier;
    }
}

TEST(ShortcutRecorder, OnlyTheClearControlStoresNone)
{
    Recorder recorder("Super+Shift+O");
    ASSERT_TRUE(recorder.stored);
    focusRecorder(recorder);
    auto* clear = recorder.edit()->parentWidget()->findChild<QToolButton*>();
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(recorder.shortcuts.combination("openLibrary"), "");
    leaveRecorder(recorder);
    EXPECT_EQ(recorder.shortcuts.combination("openLibrary"), "");
    EXPECT_TRUE(recorder.edit()->keySequence().isEmpty());
}

TEST(ShortcutRecorder, TheClearedFieldSpeaksTheInterfacesLanguage)
{
    for (const auto& [language, placeholder] : {std::pair{"en", "Press a shortcut"}, std::pair{"ru", "Нажмите сочетание"}}) {
        AppStrings::setShared(AppStrings::loadBundled(language));
        Recorder recorder;
        auto* clear = recorder.edit()->parentWidget()->findChild<QToolButton*>();
        ASSERT_NE(clear, nullptr);
        clear->click();
        auto* line = recorder.edit()->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->text().isEmpty());
        EXPECT_EQ(line->placeholderText().toStdString(), placeholder) << language;
    }
    AppStrings::setShared(AppStrings::loadBundled("en"));
}

// The other shortcut's combination, pressed in the field: refused, the field
// shows the stored one again, and the note beside it says who has it until
// the time is up.
TEST(ShortcutRecorder, ARefusedCombinationSaysWhyBesideTheField)
{
    AppStrings::setShared(AppStrings::loadBundled("en"));
    Recorder recorder;
    focusRecorder(recorder);
    EXPECT_FALSE(recorder.note()->isVisible());
    QTest::keyClick(recorder.edit(), Qt::Key_L, Qt::MetaModifier | Qt::ShiftModifier);
    leaveRecorder(recorder);
    EXPECT_EQ(recorder.shortcuts.combination("openLibrary"), "Super+Shift+O");
    EXPECT_EQ(recorder.edit()->shownText(), "Super+Shift+O");
    EXPECT_TRUE(recorder.note()->isVisible());
    EXPECT_EQ(recorder.note()->text(), "Already used for “Start or stop recording”.");
    EXPECT_FALSE(recorder.view.generalTab()->shortcutNote("contextAction")->isVisible());

    recorder.main.advance(GeneralTabModel::shortcutNoteShown);
    EXPECT_FALSE(recorder.note()->isVisible());
}

// Where a press of the mouse lands that takes no focus by itself: the row's
// label, the section's margin.
std::vector<std::pair<const char*, std::pair<QWidget*, QPoint>>> backgroundSpots(Recorder& recorder)
{
    QWidget* row = recorder.edit()->parentWidget();
    auto* section = qobject_cast<QGroupBox*>(row->parentWidget());
    auto* form = section ? qobject_cast<QFormLayout*>(section->layout()) : nullptr;
    QWidget* label = form ? form->labelForField(row) : nullptr;
    if (!label)
        return {};
    return {{"the row's label", {label, label->rect().center()}},
            {"the section's margin", {section, QPoint(2, section->height() - 2)}}};
}

TEST(ShortcutRecorder, AClickOutsideTheFieldEndsTheRecording)
{
    Recorder probe;
    probe.view.show();
    const auto spots = backgroundSpots(probe);
    ASSERT_EQ(spots.size(), 2u);
    for (size_t i = 0; i < spots.size(); ++i) {
        Recorder recorder;
        focusRecorder(recorder);
        const auto [where, spot] = backgroundSpots(recorder)[i];
        ASSERT_EQ(spot.first->focusPolicy() & Qt::ClickFocus, 0) << where << " takes the focus itself";
        // Half a combination, then the click: it is stored as leaving would.
        QTest::keyClick(recorder.edit(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QTest::mouseClick(spot.first, Qt::LeftButton, {}, spot.second);
        EXPECT_FALSE(recorder.edit()->hasFocus()) << where;
        EXPECT_FALSE(recorder.shortcuts.recording.get()) << where << ": the global keys stay suspended";
        EXPECT_EQ(recorder.shortcuts.combination("openLibrary"), "Ctrl+Alt+K") << where;
        EXPECT_EQ(recorder.edit()->shownText(), "Ctrl+Alt+K") << where;
    }
}

TEST(ShortcutRecorder, AClickInsideTheFieldKeepsRecording)
{
    Recorder recorder;
    focusRecorder(recorder);
    auto* line = recorder.edit()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
    EXPECT_TRUE(recorder.edit()->hasFocus());
    EXPECT_TRUE(recorder.shortcuts.recording.get());
}

TEST(ShortcutRecorder, OnlyTheLogoKeyIsRenamed)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Meta+Shift+L", "Super+Shift+L"},
        {"Ctrl+Meta+M", "Ctrl+Super+M"},
        {"Meta+M, ...", "Super+M, ..."},
        {"Meta", "Super"},
        {"Shift+M", "Shift+M"},
        {"Ctrl+Metallica", "Ctrl+Metallica"},
        {"", ""},
    };
    for (const auto& [qt, shown] : cases)
        EXPECT_EQ(ShortcutEdit::superNamed(qt), shown) << qt;
}

} // namespace
} // namespace ostrel

// A focused shortcut recorder against the real X11 key grabs: a combination
// the global hotkeys hold goes into the field and fires nothing, and once the
// field is left the grabs are back and fire again; a field left after a
// modifier alone keeps the stored combination and its grab, and a click on
// the window's background ends a recording as leaving the field does.
#include "OstrelApp/Desktop/Hotkeys/X11HotkeysTest.hpp"
#include "OstrelApp/SettingsViews/RecorderWindow.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace ostrel;

namespace {

class RecorderX11 : public test::X11HotkeysTest {
protected:
    void SetUp() override
    {
        X11HotkeysTest::SetUp();
        if (IsSkipped())
            return;
        hotkeys = std::make_unique<Hotkeys>(shortcuts, *backend, countingHandlers());
        ASSERT_TRUE(backend->bound("openLibrary"));
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, ostrel::test::patienceMs()));
    }

    ShortcutEdit* edit() { return window.edit(); }

    void focusRecorder()
    {
        edit()->setFocus();
        ASSERT_TRUE(edit()->hasFocus());
    }
    void leaveRecorder()
    {
        view.generalTab()->languagePicker()->setFocus();
        ASSERT_FALSE(edit()->hasFocus());
    }

    static void type(const std::string& keys) { ASSERT_EQ(std::system(("xdotool " + keys).c_str()), 0) << keys; }

    // Presses a grabbed combination and waits for its handler.
    void fire(const std::string& keys, const std::string& name)
    {
        const int before = presses[name];
        type("key " + keys);
        ASSERT_TRUE(test::waitUntil([&] { return presses[name] > before; })) << keys << " did not fire";
    }

    test::RecorderWindow window;
    ShortcutStore& shortcuts = window.shortcuts;
    SettingsView& view = window.view;
    std::unique_ptr<Hotkeys> hotkeys;
};

TEST_F(RecorderX11, AGrabbedCombinationGoesIntoTheFocusedFieldAndTheGrabIsBackAfterIt)
{
    focusRecorder();
    EXPECT_FALSE(backend->bound("openLibrary"));
    EXPECT_FALSE(backend->bound("contextAction"));

    type("key super+shift+o");
    // Qt's text while a recording is open; the stored combination shows without ", ...".
    ASSERT_TRUE(test::waitUntil([&] { return edit()->shownText() == "Super+Shift+O, ..."; }))
        << "the field shows \"" << edit()->shownText().toStdString() << "\"";
    leaveRecorder();
    EXPECT_EQ(shortcuts.combination("openLibrary"), "Super+Shift+O");
    EXPECT_EQ(edit()->shownText(), "Super+Shift+O");

    EXPECT_TRUE(backend->bound("openLibrary"));
    EXPECT_TRUE(backend->bound("contextAction"));
    // The server reports grabbed keys in order: once this one has fired, a
    // press of the recorded combination would have too.
    fire("super+shift+l", "contextAction");
    EXPECT_EQ(presses["openLibrary"], 0) << "the shortcut fired while its field recorded";
    fire("super+shift+o", "openLibrary");
    EXPECT_EQ(presses["openLibrary"], 1);
}

TEST_F(RecorderX11, AFieldLeftAfterAModifierAloneKeepsItsCombinationAndGrab)
{
    focusRecorder();
    type("key super");
    ASSERT_TRUE(test::waitUntil([&] { return edit()->keySequence().isEmpty(); })) << "no recording started";
    leaveRecorder();
    EXPECT_EQ(shortcuts.combination("openLibrary"), "Super+Shift+O");
    EXPECT_EQ(edit()->shownText(), "Super+Shift+O");
    fire("super+shift+o", "openLibrary");
}

// The pointer on the row's label (it takes no focus) and a click there: the
// field is left, the grabs are back at once and fire.
TEST_F(RecorderX11, AClickOnTheBackgroundEndsTheRecordingAndTheGrabsAreBack)
{
    QWidget* row = edit()->parentWidget();
    auto* form = qobject_cast<QFormLayout*>(row->parentWidget()->layout());
    ASSERT_NE(form, nullptr);
    QWidget* label = form->labelForField(row);
    ASSERT_NE(label, nullptr);
    focusRecorder();
    ASSERT_TRUE(shortcuts.recording.get());
    EXPECT_FALSE(backend->bound("openLibrary"));

    const QPoint at = label->mapToGlobal(label->rect().center());
    type("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
    ASSERT_TRUE(test::waitUntil([&] { return !edit()->hasFocus(); })) << "the field kept the keyboard";
    EXPECT_FALSE(shortcuts.recording.get());
    EXPECT_TRUE(backend->bound("openLibrary"));
    EXPECT_TRUE(backend->bound("contextAction"));
    EXPECT_EQ(shortcuts.combination("openLibrary"), "Super+Shift+O");
    fire("super+shift+o", "openLibrary");
}

} // namespace

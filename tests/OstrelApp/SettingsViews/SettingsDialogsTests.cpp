// The settings window's two dialogs offscreen: the restart confirmation's
// buttons (with the editors' guard) and the library-busy alert.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/RecordingTab.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The key is looked up in the shared string table and converted to QString, so the checks follow
// whichever interface language is current.
QString text(const char* key) { return QString::fromStdString(AppStrings::shared().text(key)); }

// Searches the box's buttons by their visible text and returns null when none matches, which
// callers turn into a failed assertion. With two equal titles, the first in buttons() order wins.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title)
{
    for (auto* button : box.buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// The open (visible) message box under `parent`, if any.
QMessageBox* openBox(QWidget& parent)
{
    // findChildren searches recursively, so a box anywhere beneath parent counts. The visibility
    // check skips dismissed boxes that still exist.
    for (auto* box : parent.findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

TEST(SettingsRestartDialog, ButtonsRestartOrGoBack)
{
    // Each case gives the button to press and the relaunch guard's answer, then the expected
    // picker value, stored language and whether the language was applied. Trace: restart allowed
    // gives ru, ru and one apply. Cancel never asks the guard and leaves everything at system.
    // Restart refused asks the guard once, but the picker and the record go back to system.
    struct Case {
        const char* button;
        bool guardAllows;
        std::string picker;  // the picker's value afterwards
        std::string stored;  // the record's uiLanguage afterwards
        bool applied;
    };
    for (const auto& c : {Case{"settings.interfaceLanguage.restart", true, "ru", "ru", true},
                          Case{"alert.cancel", true, "system", "system", false},
                          Case{"settings.interfaceLanguage.restart", false, "system", "system", false}}) {
        SCOPED_TRACE(std::string(c.button) + (c.guardAllows ? "" : " refused"));
        InMemorySettingsStore store;
        std::vector<std::string> applied;
        int guardAsked = 0;
        GeneralTabSeams general;
        // Only "ru" and "en" count as a change, so picking "ru" from the default "system" raises
        // the confirmation.
        general.wouldChangeLanguage = [](const std::string& v) { return v == "ru" || v == "en"; };
        // The record's uiLanguage is read at the moment of applying, so "ru stored=ru" shows the
        // choice is saved before it is applied.
        general.applyLanguage = [&](const std::string& v) { applied.push_back(v + " stored=" + store.load().uiLanguage); };
        // The guard answers synchronously with the case's value and counts how often it is asked.
        general.mayRelaunch = [&](std::function<void(bool)> proceed) {
            ++guardAsked;
            proceed(c.guardAllows);
        };
        SettingsWindowModel model(store, general, RecordingTabSeams{});
        SettingsView view(model);
        view.show();
        QApplication::processEvents();

        auto* picker = view.generalTab()->languagePicker();
        // The entry is selected by its data rather than its position; the change alone must open
        // the confirmation.
        picker->setCurrentIndex(picker->findData(QStringLiteral("ru")));
        QMessageBox* box = view.generalTab()->restartConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(store.load().uiLanguage, "system") << "nothing is stored before the answer";
        auto* button = buttonTitled(*box, text(c.button));
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();

        EXPECT_EQ(view.generalTab()->restartConfirmation(), nullptr);
        EXPECT_EQ(picker->currentData().toString().toStdString(), c.picker);
        EXPECT_EQ(store.load().uiLanguage, c.stored);
        // Cancel must not consult the guard; only the restart button does.
        EXPECT_EQ(guardAsked, std::string(c.button) == "alert.cancel" ? 0 : 1);
        EXPECT_EQ(applied, c.applied ? std::vector<std::string>{"ru stored=ru"} : std::vector<std::string>{});
    }
}

// The alert names why the library is busy: here the launch sending the
// sessions left pending again, then a move that runs.
TEST(SettingsLibraryBusyAlert, ShownInsteadOfThePickerWithItsReasonAndDismissed)
{
    InMemorySettingsStore store;
    // busy is captured by reference, so each reassignment below changes what the next click sees.
    std::optional<LibraryBusy> busy = LibraryBusy::resending;
    int picked = 0;
    RecordingTabSeams recording;
    recording.libraryBusy = [&] { return busy; };
    // Counts how often the folder dialog would open; returning no folder means nothing is stored.
    recording.pickFolder = [&]() -> std::optional<std::filesystem::path> {
        ++picked;
        return std::nullopt;
    };
    recording.onLibraryFolderChanged = [] { return true; };
    SettingsWindowModel model(store, GeneralTabSeams{}, recording);
    SettingsView view(model);
    view.tabs()->setCurrentIndex(SettingsView::recording);
    view.show();
    QApplication::processEvents();

    QPushButton* change = nullptr;
    // The change button is found by its localized label; if several match, the last one is kept.
    for (auto* button : view.recordingTab()->findChildren<QPushButton*>()) {
        if (button->text() == text("settings.libraryFolder.change"))
            change = button;
    }
    ASSERT_NE(change, nullptr);
    change->click();
    QApplication::processEvents();
    QMessageBox* box = openBox(*view.recordingTab());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), text("settings.libraryFolder.busy.resending.title"));
    EXPECT_EQ(box->text(), text("settings.libraryFolder.busy.resending.body"));
    EXPECT_NE(box->text(), text("settings.libraryFolder.busy.body"));
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(picked, 0) << "no folder dialog while the library is busy";
    // The model keeps the reason in showLibraryBusyAlert while the alert is up; dismissing it
    // clears the reason.
    EXPECT_EQ(model.recording.showLibraryBusyAlert.get(), LibraryBusy::resending);

    box->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(model.recording.showLibraryBusyAlert.get());
    EXPECT_EQ(openBox(*view.recordingTab()), nullptr);

    // Unlike resending, a move uses the general busy title and body.
    busy = LibraryBusy::moving;
    change->click();
    QApplication::processEvents();
    box = openBox(*view.recordingTab());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), text("settings.libraryFolder.busy.title"));
    EXPECT_EQ(box->text(), text("settings.libraryFolder.busy.body"));
    box->buttons().front()->click();
    QApplication::processEvents();

    // Once the library is free, the same button opens the picker and no alert.
    busy = std::nullopt;
    change->click();
    QApplication::processEvents();
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(openBox(*view.recordingTab()), nullptr);
    // The picker returned no folder, so the record still has no library path.
    EXPECT_FALSE(store.load().libraryFolderPath.has_value());
}

// Sessions that wait for the transcription service refuse the change in
// words of their own, and the alert's one button speaks the interface's
// language (Qt's own "OK" would stay in Latin letters in Russian).
TEST(SettingsLibraryBusyAlert, AWaitForTheServiceIsToldInItsOwnWordsWithAButtonInTheInterfacesLanguage)
{
    struct Row {
        const char* language;
        const char* title;
        const char* button;
    };
    // One row per interface language, with the title and button text expected in the waiting
    // state.
    const Row rows[] = {
        {"en", "Sessions Wait for the Transcription Service", "OK"},
        {"ru", "Сессии ждут службу расшифровки", "Готово"},
    };
    // The current language is kept so the shared table can be put back for the tests that follow.
    const std::string before = AppStrings::shared().language();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        // Switching the shared table makes the text() lookups below return this language's
        // strings.
        AppStrings::shared().setLanguage(row.language);
        InMemorySettingsStore store;
        RecordingTabSeams recording;
        recording.libraryBusy = [] { return std::optional<LibraryBusy>(LibraryBusy::waiting); };
        recording.pickFolder = []() -> std::optional<std::filesystem::path> { return std::nullopt; };
        SettingsWindowModel model(store, GeneralTabSeams{}, recording);
        SettingsView view(model);
        view.tabs()->setCurrentIndex(SettingsView::recording);
        view.show();
        QApplication::processEvents();
        // Every button carrying the change label is clicked.
        for (auto* button : view.recordingTab()->findChildren<QPushButton*>())
            if (button->text() == text("settings.libraryFolder.change"))
                button->click();
        QApplication::processEvents();
        QMessageBox* box = openBox(*view.recordingTab());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle().toStdString(), row.title);
        EXPECT_EQ(box->text(), text("settings.libraryFolder.busy.waiting.body"));
        // The waiting body must differ from the body used while transcribing.
        EXPECT_NE(box->text(), text("settings.libraryFolder.busy.transcribing.body"));
        ASSERT_EQ(box->buttons().size(), 1);
        // The single button must carry the program's own text for the current language.
        EXPECT_EQ(box->buttons().front()->text().toStdString(), row.button);
        box->buttons().front()->click();
        QApplication::processEvents();
    }
    AppStrings::shared().setLanguage(before);
}

} // namespace
} // namespace ostrel

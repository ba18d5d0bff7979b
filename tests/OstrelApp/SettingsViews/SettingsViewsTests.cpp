/*
 * Offscreen widget tests of the settings window and its tabs, each built over fakes: a map of
 * shortcut combinations, a clipboard that keeps the copied text, a counting settings store, a
 * manual executor whose clock the test advances, and a temporary companion tool on disk. The
 * Window helper holds these seams, and its build() wires them into a SettingsWindowModel, makes
 * the view over it, shows it and drains the event queue. Each test then drives widgets directly by
 * clicks, key presses or emitted signals and checks the store, the fakes or the widgets.
 * TranscriptionWindow does the same for the Transcription tab, with a download manager whose
 * transfers block until they are stopped.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/Settings/AboutLinks.hpp"
#include "OstrelApp/Settings/CountingStore.hpp"
#include "OstrelApp/Settings/Views/AboutTab.hpp"
#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/RecordingTab.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelApp/Settings/Views/ShortcutEdit.hpp"
#include "OstrelApp/Settings/Views/SliderRow.hpp"
#include "OstrelApp/Settings/Views/TranscriptionTab.hpp"
#include "OstrelApp/ShortcutBindings.hpp"
#include "OstrelPlatform/Net/OstrelDownloadError.hpp"
#include "Support/TempEnvironment.hpp"
#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelApp/Views/TextFit.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/Patience.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QSlider>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace ostrel {
namespace {

using test::CountingStore;

// Bindings kept in a map that starts with two combinations; std::less<> lets find take a
// string_view without building a string. combination dereferences the found entry unchecked, so
// callers may only ask for names already in the map. setCombination accepts any value and reports
// a default ShortcutChange, and setRecording does nothing.
struct Shortcuts final : ShortcutBindings {
    std::map<std::string, std::string, std::less<>> values{{"contextAction", "Super+Shift+L"}, {"openLibrary", "Super+Shift+O"}};
    std::string combination(std::string_view name) const override { return values.find(name)->second; }
    ShortcutChange setCombination(std::string_view name, std::string_view c) override
    {
        values[std::string(name)] = std::string(c);
        return {};
    }
    void setRecording(bool) override {}
};

// Only the plain-text argument is kept, so a test can compare it with the expected command line;
// the second argument is ignored.
struct ClipboardFake final : Clipboard {
    std::string plain;
    void setText(const std::string& p, const std::string&) override { plain = p; }
};

// An executable companion tool in a folder whose name has a space.
std::filesystem::path makeTool(const std::filesystem::path& folder)
{
    // The "Ostrel App" folder has a space in its name, so any command line built from this path
    // must quote it. Giving the owner all permissions makes the script executable.
    const auto tool = folder / "Ostrel App/libexec/ostrel/ostrel";
    test::writeFile(tool, "#!/bin/sh\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    return tool;
}

// Members are built in declaration order, which tool needs because it reads tools.path(). A test
// may change store, notificationsAuthorized, reach or checkState before build(), and build() reads
// them as they are at that moment.
struct Window {
    test::TempDir tools;
    std::filesystem::path tool = makeTool(tools.path());
    CountingStore store;
    Shortcuts shortcuts;
    ManualExecutor main;
    ClipboardFake clipboard;
    // The notification permission as the shell answers it; no reach: not asked.
    bool notificationsAuthorized = true;
    // When left unset, build() installs no notificationReach seam at all, which is the "reach
    // unknown" case below.
    std::optional<NotificationReach> reach;
    Observable<CheckState> checkState{CheckState::idle};
    // view is declared after model, so it is destroyed first and never outlives the model it
    // refers to.
    std::unique_ptr<SettingsWindowModel> model;
    std::unique_ptr<SettingsView> view;
    void build()
    {
        GeneralTabSeams general;
        general.shortcuts = &shortcuts;
        general.main = &main;
        general.clipboard = &clipboard;
        general.companionTool = [this] { return tool; };
        // Answers synchronously with the field's value at the time of the call, so each case sees
        // its own permission.
        general.notificationsAuthorized = [this](std::function<void(bool)> answer) { answer(notificationsAuthorized); };
        if (reach)
            general.notificationReach = [this] { return *reach; };
        AboutTabSeams about;
        about.checkState = &checkState;
        // The Transcription tab gets default seams here; only the About tab's check state is
        // wired, through the shared observable.
        model = std::make_unique<SettingsWindowModel>(store, general, RecordingTabSeams{}, TranscriptionTabSeams{}, about);
        view = std::make_unique<SettingsView>(*model);
        view->show();
        // Draining events lets the layout and any queued updates from show() settle before the
        // test measures or inspects widgets.
        QApplication::processEvents();
    }
};

TEST(SettingsView, FixedSizeAndFourTabs)
{
    Window w;
    w.build();
    EXPECT_EQ(w.view->size(), QSize(520, 560));
    ASSERT_EQ(w.view->tabs()->count(), 4);
    EXPECT_EQ(w.view->tabs()->currentIndex(), 0);
    EXPECT_FALSE(w.view->tabs()->tabIcon(1).isNull());
    // Replacing the About page keeps the count at four and keeps the localized tab title.
    w.view->setTab(SettingsView::about, new QLabel("about"));
    EXPECT_EQ(w.view->tabs()->count(), 4);
    EXPECT_EQ(w.view->tabs()->tabText(3), QString::fromStdString(AppStrings::shared().text("settings.tab.about")));
}

// Each arrow press must save once, so three presses make exactly three saves. The value label
// shows the new number followed by a space and a unit.
TEST(SettingsView, KeyboardMovesSaveOncePerStep)
{
    Window w;
    w.build();
    w.view->tabs()->setCurrentIndex(SettingsView::recording);
    auto* slider = w.view->recordingTab()->sliderRow(RecordingTabModel::Slider::preRoll)->slider();
    slider->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(w.store.saves, 3);
    EXPECT_EQ(w.store.value.preRollSeconds, 45);
    EXPECT_TRUE(w.view->recordingTab()->sliderRow(RecordingTabModel::Slider::preRoll)->valueLabel()->text().startsWith("45 "));
}

// Stored values outside the sliders' ranges, 500 and 5 here, must not be clamped and written back
// at build time: saves stays 0. The slider sits at its maximum while the label still shows the
// stored 500.
TEST(SettingsView, OutOfRangeValuesBuildWithoutWriting)
{
    Window w;
    w.store.value.preRollSeconds = 500;
    w.store.value.watchdogSeconds = 5;
    w.build();
    w.view->tabs()->setCurrentIndex(SettingsView::recording);
    QApplication::processEvents();
    EXPECT_EQ(w.store.saves, 0);
    auto* row = w.view->recordingTab()->sliderRow(RecordingTabModel::Slider::preRoll);
    EXPECT_EQ(row->slider()->value(), row->slider()->maximum());
    EXPECT_TRUE(row->valueLabel()->text().startsWith("500 "));
}

TEST(SettingsView, ShortcutEditKeepsOnlyTheFirstCombination)
{
    Window w;
    w.build();
    auto* edit = w.view->generalTab()->shortcutEdit("openLibrary");
    ASSERT_NE(edit, nullptr);
    // A two-chord sequence is cut to its first chord. editingFinished is emitted by hand, which
    // commits that chord to the bindings as "Ctrl+Alt+K".
    edit->setKeySequence(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K),
                                      QKeyCombination(Qt::ControlModifier, Qt::Key_J)));
    EXPECT_EQ(edit->keySequence().count(), 1);
    emit edit->editingFinished();
    EXPECT_EQ(w.shortcuts.values["openLibrary"], "Ctrl+Alt+K");
}

TEST(SettingsView, AssistantSectionShowsTheLineAndTheCopyCheckMark)
{
    Window w;
    w.build();
    auto* general = w.view->generalTab();
    // The expected line quotes the tool path, because the path contains a space.
    const QString line = QStringLiteral("claude mcp add ostrel -- \"%1\" mcp").arg(QString::fromStdString(w.tool.string()));
    EXPECT_EQ(general->assistantCommand()->fullText(), line);
    // The displayed text must stay on one line, while fullText keeps the whole command.
    EXPECT_FALSE(general->assistantCommand()->text().contains('\n'));
    auto* copy = general->assistantCopyButton();
    EXPECT_EQ(copy->toolTip(), QString::fromStdString(AppStrings::shared().text("settings.mcp.copyCommand")));
    EXPECT_EQ(copy->property("symbol").toString(), "doc.on.doc");
    copy->click();
    EXPECT_EQ(w.clipboard.plain, line.toStdString());
    EXPECT_EQ(copy->property("symbol").toString(), "checkmark");
    // Advancing the manual clock by 1.5 seconds runs the scheduled reset; without it the check
    // mark would stay.
    w.main.advanceSeconds(1.5);
    EXPECT_EQ(copy->property("symbol").toString(), "doc.on.doc");
}

// This build makes no companion tool: the section says so and offers
// neither a command line naming a path nor a button that cannot work.
TEST(SettingsView, WithoutTheToolTheAssistantSectionOnlySaysSo)
{
    Window w;
    // The tool is removed before build(), so the window sees no tool from the start.
    std::filesystem::remove(w.tool);
    w.build();
    auto* general = w.view->generalTab();
    auto* copy = general->assistantCopyButton();
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(general->assistantIntro()->text().toStdString(), AppStrings::shared().text("settings.mcp.toolAbsent"));
    EXPECT_TRUE(general->assistantIntro()->isVisible());
    EXPECT_FALSE(general->assistantCommand()->isVisible());
    EXPECT_FALSE(copy->isVisible());
    EXPECT_FALSE(general->assistantAddButton()->isVisible());
    // No visible label may leak the tools folder, so no path is offered for a tool that is absent.
    for (auto* label : general->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_FALSE(label->text().contains(QString::fromStdString(w.tools.path().string())))
                << label->text().toStdString();
        }
    }
    // The model's action is called directly, bypassing the disabled button; it must still copy
    // nothing and keep the copy symbol.
    w.model->general.copyClaudeCodeCommand();
    EXPECT_EQ(w.clipboard.plain, "") << "nothing copied for a tool that is not there";
    EXPECT_EQ(copy->property("symbol").toString(), "doc.on.doc");

    makeTool(w.tools.path()); // installed while the window is hidden
    // Hiding and showing again must make the section look for the tool anew and switch to the full
    // intro, command and buttons.
    w.view->hide();
    w.view->show();
    QApplication::processEvents();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(general->assistantCommand()->isVisible());
    EXPECT_TRUE(general->assistantAddButton()->isVisible());
    EXPECT_EQ(general->assistantIntro()->text().toStdString(), AppStrings::shared().text("settings.mcp.intro"));
}

TEST(SettingsView, NotificationRowSaysWhyAndOffersTurnOnOnlyWhereItCanAct)
{
    const QString off = QString::fromStdString(AppStrings::shared().text("settings.notifications.disabled"));
    const QString none = QString::fromStdString(AppStrings::shared().text("notif.reach.none"));
    const QString noButtons = QString::fromStdString(AppStrings::shared().text("notif.reach.noButtons"));
    // Each case sets the permission answer and the shell's reach, then gives the expected row
    // visibility, note text and Turn On button. Trace: "no service at all" is not authorized with
    // reach none, so the row shows the none text but no button, because there is nothing to turn
    // on. "allowed, with buttons" hides the row entirely.
    struct Case {
        const char* name;
        bool authorized;
        std::optional<NotificationReach> reach;
        bool shown;
        QString text;
        bool button;
    };
    const Case cases[] = {
        {"allowed, with buttons", true, NotificationReach::banners, false, {}, false},
        {"not asked yet", false, NotificationReach::startable, true, off, true},
        {"reach unknown, not allowed", false, std::nullopt, true, off, true},
        {"no service at all", false, NotificationReach::none, true, none, false},
        {"a service without buttons", true, NotificationReach::bannersNoButtons, true, noButtons, false},
    };
    for (const auto& c : cases) {
        // A fresh window per case, so the fields are set before build() reads them.
        Window w;
        w.notificationsAuthorized = c.authorized;
        w.reach = c.reach;
        w.build();
        auto* row = w.view->generalTab()->notificationsRow();
        EXPECT_EQ(row->isVisible(), c.shown) << c.name;
        if (!c.shown)
            continue;
        auto* note = row->findChild<QLabel*>(QStringLiteral("notificationsNote"));
        auto* enable = row->findChild<QPushButton*>(QStringLiteral("notificationsEnable"));
        ASSERT_TRUE(note && enable) << c.name;
        EXPECT_EQ(note->text(), c.text) << c.name;
        EXPECT_EQ(enable->isVisible(), c.button) << c.name;
    }
}

TEST(SettingsView, NoTabShowsATextCutInEitherLanguage)
{
    // The shared table is copied here so it can be put back after both languages have been tried.
    const AppStrings english = AppStrings::shared();
    for (const char* language : {"en", "ru"}) {
        AppStrings::setShared(AppStrings::loadBundled(language));
        for (const int tab : {SettingsView::general, SettingsView::recording, SettingsView::transcription, SettingsView::about}) {
            // The general tab with the notification note; the About tab with each status.
            const std::vector<CheckState> states = tab == SettingsView::about
                ? std::vector<CheckState>{CheckState::idle, CheckState::checking, CheckState::upToDate, CheckState::failed,
                                          CheckState::offInThisBuild, CheckState::systemManaged}
                : std::vector<CheckState>{CheckState::idle};
            for (const auto state : states) {
                Window w;
                // Denied notifications with no service make the general tab show its notification
                // note, so that text is measured too.
                w.notificationsAuthorized = false;
                w.reach = NotificationReach::none;
                w.checkState = state;
                w.build();
                w.view->tabs()->setCurrentIndex(tab);
                QApplication::processEvents();
                // cutTexts collects every text shown cut inside the view; describe lists them in
                // the failure message.
                const auto cuts = TextFit::cutTexts(*w.view);
                EXPECT_TRUE(cuts.empty()) << language << " tab " << tab << " state " << int(state) << ":\n"
                                          << TextFit::describe(cuts).toStdString();
            }
        }
    }
    AppStrings::setShared(english);
}

TEST(SettingsView, AssistantAlertIsWindowModalWithOneButton)
{
    Window w;
    w.build();
    auto* general = w.view->generalTab();
    // The alert is raised through the model, and the tab must show it as a window-modal box with a
    // single button.
    w.model->general.presentMCPAlert("Title", "Body text");
    QMessageBox* alert = general->assistantAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Title");
    EXPECT_EQ(alert->informativeText(), "Body text");
    EXPECT_EQ(alert->buttons().size(), 1);
    alert->buttons().front()->click();
    QApplication::processEvents();
    // Pressing that button clears the model's flag, and the tab then drops the box.
    EXPECT_FALSE(w.model->general.showMCPAlert.get());
    EXPECT_EQ(general->assistantAlert(), nullptr);
}

// The Transcription tab over a models folder of its own and a manager whose
// transfers wait until they are stopped.
struct TranscriptionWindow {
    test::TempDir tmp;
    CountingStore store;
    ManualExecutor main;
    std::unique_ptr<ModelDownloadManager> downloads;
    std::unique_ptr<SettingsWindowModel> model;
    std::unique_ptr<SettingsView> view;
    std::vector<EngineKind> onboarding;
    TranscriptionWindow()
    {
        ModelDownloadManager::Options options;
        // Each transfer waits on a condition variable through the stop_token overload. Its
        // predicate is always false, so only a stop request wakes it, and the transfer then ends
        // by throwing a cancellation error.
        options.transfer = [](const ModelSpec&, const std::filesystem::path&, const std::function<void(double)>&,
                              std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any wake;
            std::unique_lock guard(lock);
            wake.wait(guard, stop, [] { return false; });
            throw OstrelDownloadError::cancelled();
        };
        // The models folder lives in this window's own temporary directory, so no real models are
        // found and every engine counts as missing.
        downloads = std::make_unique<ModelDownloadManager>(main, tmp / "models", options);
        TranscriptionTabSeams seams;
        seams.downloads = downloads.get();
        seams.onOpenOnboardingModelStep = [this](EngineKind e) { onboarding.push_back(e); };
        model = std::make_unique<SettingsWindowModel>(store, GeneralTabSeams{}, RecordingTabSeams{}, seams);
        view = std::make_unique<SettingsView>(*model);
        view->tabs()->setCurrentIndex(SettingsView::transcription);
        view->show();
        QApplication::processEvents();
    }
    ~TranscriptionWindow()
    {
        // The view and the model go first because the seams point at the manager, and the manager
        // is destroyed last.
        view.reset();
        model.reset();
        downloads.reset(); // stops and joins the waiting transfers
    }
    TranscriptionTab* tab() const { return view->transcriptionTab(); }
};

TEST(TranscriptionTab, BuildsWithoutWritingAndFollowsTheLanguageRule)
{
    TranscriptionWindow w;
    EXPECT_EQ(w.store.saves, 0);
    // Building the tab must not save anything: saves stays 0.
    auto* tab = w.tab();
    EXPECT_TRUE(tab->enginePicker()->isEnabled());
    tab->languagePicker()->setCurrentIndex(1); // English, Whisper missing: saved, then asked
    EXPECT_EQ(w.store.value.language, "en");
    EXPECT_FALSE(tab->enginePicker()->isEnabled());
    EXPECT_EQ(tab->enginePicker()->currentData().toString(), "whisper");
    ASSERT_NE(tab->openDialog(), nullptr);
    const auto buttons = tab->openDialog()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    tab->openDialog()->reject(); // dismissing is cancelling: the language stays
    QApplication::processEvents();
    EXPECT_EQ(tab->openDialog(), nullptr);
    EXPECT_FALSE(w.model->transcription.confirmWhisperForLanguage.get());
    EXPECT_EQ(w.store.value.language, "en");

    tab->languagePicker()->setCurrentIndex(0); // Russian
    const int saves = w.store.saves;
    tab->enginePicker()->setCurrentIndex(0); // GigaAM, missing: asked, nothing stored
    ASSERT_NE(tab->openDialog(), nullptr);
    EXPECT_EQ(w.store.saves, saves);
    // The download button is found by its localized label among the dialog's buttons.
    QAbstractButton* download = nullptr;
    for (auto* b : tab->openDialog()->buttons())
        if (b->text() == QString::fromStdString(AppStrings::shared().text("settings.model.download")))
            download = b;
    ASSERT_NE(download, nullptr);
    download->click();
    QApplication::processEvents();
    EXPECT_EQ(w.store.value.sttEngine, "gigaam");
    // Choosing download stores the engine and asks for the onboarding model step for GigaAM.
    EXPECT_EQ(w.onboarding, std::vector<EngineKind>{EngineKind::gigaam});
}

TEST(TranscriptionTab, RowsFollowTheManagersTransfers)
{
    TranscriptionWindow w;
    auto* tab = w.tab();
    // Rows are taken by index: 0 for GigaAM, 1 for Whisper, 2 for the named-entity pack.
    auto* gigaam = tab->modelRow(0);
    auto* whisper = tab->modelRow(1);
    auto* ner = tab->modelRow(2);
    EXPECT_TRUE(whisper->download()->isVisibleTo(tab));
    EXPECT_FALSE(whisper->progress()->isVisibleTo(tab));
    // The transfer blocks until stopped, so the progress bar stays visible and the download button
    // stays hidden.
    whisper->download()->click();
    EXPECT_TRUE(whisper->progress()->isVisibleTo(tab));
    EXPECT_FALSE(whisper->download()->isVisibleTo(tab));
    // While one transfer runs, the other rows' download buttons are disabled.
    EXPECT_FALSE(gigaam->download()->isEnabled());
    EXPECT_FALSE(ner->download()->isEnabled());
    // The named-entity pack started elsewhere: its bar shows too.
    const Subscription elsewhere = w.downloads->download(AuxModel::ruNER, {});
    EXPECT_TRUE(ner->progress()->isVisibleTo(tab));
}

TEST(TranscriptionTab, AdvancedGroupOpensAtOnceUnderReducedMotion)
{
    FixedAppearanceProvider reduced({false, true, false});
    // The subscription is kept for the whole test, so the reduced-motion provider is in place
    // before the window is built.
    const Subscription installed = AppearanceProvider::install(reduced);
    TranscriptionWindow w;
    auto* tab = w.tab();
    EXPECT_FALSE(tab->advancedGroup()->isVisibleTo(tab));
    // Under reduced motion the group must be visible right after the click, with no animation to
    // wait for.
    tab->advancedButton()->click();
    EXPECT_TRUE(tab->advancedGroup()->isVisibleTo(tab));
    EXPECT_EQ(tab->advancedButton()->accessibleDescription(), QString::fromStdString(AppStrings::shared().text("common.expanded")));
    tab->advancedButton()->click();
    EXPECT_FALSE(tab->advancedGroup()->isVisibleTo(tab));
}

TEST(AboutTab, LinksOpenBothSheetsWindowModalAndTheWebsiteOutside)
{
    Observable<CheckState> state{CheckState::idle};
    AboutModel model({&state, {}, {"1.0", ""}});
    std::vector<QString> opened;
    // The static opener is swapped for a recorder, so no browser is started; the previous opener
    // is put back at the end.
    auto previous = AboutTab::urlOpener();
    AboutTab::urlOpener() = [&](const QString& url) { opened.push_back(url); };
    {
        AboutTab tab(model);
        tab.show();
        // Links starting with "#" open the sheets inside the window and never reach the opener.
        emit tab.linksLabel("eula")->linkActivated("#eula");
        ASSERT_NE(tab.eulaSheet(), nullptr);
        EXPECT_TRUE(tab.eulaSheet()->isVisible());
        EXPECT_EQ(tab.eulaSheet()->windowModality(), Qt::WindowModal);
        EXPECT_EQ(tab.eulaSheet()->size(), QSize(660, 520));
        EXPECT_TRUE(model.showingEULA.get());
        tab.eulaSheet()->findChild<QPushButton*>("done")->click();
        EXPECT_FALSE(model.showingEULA.get());

        emit tab.linksLabel("licenses")->linkActivated("#licenses");
        ASSERT_NE(tab.licensesSheet(), nullptr);
        EXPECT_TRUE(tab.licensesSheet()->isVisible());
        EXPECT_TRUE(model.showingLicenses.get());
        EXPECT_TRUE(opened.empty());

        // Outside addresses go to the opener in the order activated, the website first and then
        // the organisation.
        emit tab.linksLabel("website")->linkActivated(QString::fromUtf8(AboutLinks::website.data()));
        emit tab.creditLabel()->linkActivated(QString::fromUtf8(AboutLinks::organisation.data()));
        EXPECT_EQ(opened, (std::vector<QString>{QString::fromUtf8(AboutLinks::website.data()),
                                                QString::fromUtf8(AboutLinks::organisation.data())}));
    }
    AboutTab::urlOpener() = previous;
}

// Ctrl+W closes each sheet as it closes every other window, and only the sheet.
TEST(AboutTab, CtrlWClosesEitherSheet)
{
    Observable<CheckState> state{CheckState::idle};
    AboutModel model({&state, {}, {"1.0", ""}});
    AboutTab tab(model);
    tab.show();
    // The case holds a reference to the model's observable, so each check reads the current flag.
    struct Case {
        const char* link;
        std::function<QWidget*()> sheet;
        const Observable<bool>& showing;
    };
    const Case cases[] = {
        {"eula", [&] { return tab.eulaSheet(); }, model.showingEULA},
        {"licenses", [&] { return tab.licensesSheet(); }, model.showingLicenses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        emit tab.linksLabel(c.link)->linkActivated(QStringLiteral("#") + c.link);
        QWidget* sheet = c.sheet();
        ASSERT_NE(sheet, nullptr);
        // Activating the sheet sends the key press to it; the wait is bounded by the test's
        // patience setting.
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, ostrel::test::patienceMs()));
        ASSERT_TRUE(c.showing.get());
        QTest::keyClick(sheet, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(c.showing.get());
        // The sheet may be deleted or just hidden after closing; either way it must not stay
        // visible.
        EXPECT_TRUE(c.sheet() == nullptr || !c.sheet()->isVisible());
        EXPECT_TRUE(tab.isVisible()) << "only the sheet closes";
    }
}

TEST(AboutTab, CreditLineEscapesItsTexts)
{
    // Markup in both the template and the name must come out escaped, and the only anchors are the
    // two that richText builds itself.
    const QString html = AboutTab::richText(builtOnLine("<b>%@</b> & AI Sage", "R&D <team>"), Qt::gray);
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_TRUE(html.contains("&lt;b&gt;"));
    EXPECT_TRUE(html.contains(">R&amp;D &lt;team&gt;</a>"));
    EXPECT_TRUE(html.contains(" &amp; "));
    EXPECT_EQ(html.count("<a href="), 2);
}

TEST(AboutTab, StatusRowAndButtonFollowTheController)
{
    Observable<CheckState> state{CheckState::idle};
    int presses = 0;
    // The model counts presses of the check button through its callback.
    AboutModel model({&state, [&] { ++presses; }, {}});
    AboutTab tab(model);
    tab.show();
    // In the idle state the status row stays hidden, and a state change updates the tab without
    // any further call.
    EXPECT_FALSE(tab.statusRow()->isVisible());
    state = CheckState::checking;
    EXPECT_FALSE(tab.checkButton()->isEnabled());
    EXPECT_TRUE(tab.statusRow()->isVisible());
    EXPECT_EQ(tab.statusText()->text(), QString::fromStdString(AppStrings::shared().text("settings.about.checking")));
    state = CheckState::failed;
    EXPECT_TRUE(tab.checkButton()->isEnabled());
    EXPECT_EQ(tab.statusText()->text(), QString::fromStdString(AppStrings::shared().text("settings.about.checkFailed")));
    tab.checkButton()->click();
    EXPECT_EQ(presses, 1);
}

TEST(ElidedLabel, CutsInTheMiddleAndFollowsItsWidth)
{
    // A path of over three hundred characters, so a 200-pixel label must cut it.
    const QString path = QStringLiteral("/home/user/") + QString(300, 'x') + QStringLiteral("/end");
    ElidedLabel label(path);
    label.show();
    label.resize(200, 20);
    EXPECT_TRUE(label.text().startsWith("/home"));
    EXPECT_TRUE(label.text().endsWith("/end"));
    // The cut text must fit the width, keeping both the start and the end of the path.
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 200);
    const QString narrow = label.text();
    label.resize(400, 20);
    EXPECT_GT(label.text().size(), narrow.size());
    // A small minimum size hint keeps a long path from forcing the window wider.
    EXPECT_LT(label.minimumSizeHint().width(), 100);
    // fullText keeps the path uncut whatever is displayed.
    EXPECT_EQ(label.fullText(), path);
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv)
{
    // The QApplication must exist before any widget is made, and English strings are loaded so
    // text lookups have a shared table before any test runs.
    QApplication app(argc, argv);
    ostrel::AppStrings::setShared(ostrel::AppStrings::loadBundled("en"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The status menu as data: its build, the opening and closing rules, the live
// refresh on virtual time, and the item actions.
#include "MenuFixtures.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FilePicker.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using Kind = MenuItemSpec::Kind;

namespace {

// A fixed instant shared by the manual wall clock and the recording rows, so elapsed times such as
// "kNow - 5s" and the 1:05 header come out the same on every run.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// Presenter double that keeps what the controller pushes: the last dot and tooltip, the last full
// menu with a count of full builds, and every partial header and context update in order.
// Comparing `menus` before and after a step tells a full rebuild from in-place updates.
struct RecordingPresenter : TrayPresenter {
    void install() override { }
    void showDot(const DotAppearance& d) override { dot = d; }
    void setTooltip(const std::string& t) override { tooltip = t; }
    void setAccessibilityValue(const std::string&) override { }
    void setMenu(const std::vector<MenuItemSpec>& items) override
    {
        menus++;
        menu = items;
    }
    // Each header refresh is appended, so a test can check both that a tick pushed something and
    // what the latest one showed.
    void updateHeaderItem(const std::string& title) override { headers.push_back(title); }
    // Context updates keep the icon too, so the blink's alpha steps can be read from the pair's
    // second member.
    void updateContextItem(const std::string& title, const std::optional<MenuIcon>& icon) override
    {
        contexts.push_back({title, icon});
    }

    DotAppearance dot;
    std::string tooltip;
    int menus = 0;
    std::vector<MenuItemSpec> menu;
    std::vector<std::string> headers;
    std::vector<std::pair<std::string, std::optional<MenuIcon>>> contexts;
};

// Picker double that returns a preset answer and records how often it opened and with which prompt
// and message; an empty answer plays a cancelled dialog.
struct FakePicker : FilePicker {
    std::vector<std::filesystem::path> answer;
    int opened = 0;
    std::string prompt, message;
    std::vector<std::filesystem::path> pickMediaFiles(const std::string& p, const std::string& m) override
    {
        opened++;
        prompt = p;
        message = m;
        return answer;
    }
};

// Flattens one menu level into titles, with separators as "---", so a whole layout compares
// against one vector literal. Submenu children are not visited.
std::vector<std::string> titles(const std::vector<MenuItemSpec>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.kind == Kind::separator ? "---" : item.title);
    return out;
}

// Returns the first item at this level whose action equals the given one, or null. Items without
// an action, such as the header and separators, never match because an empty optional compares
// unequal to any value. Children are not searched.
const MenuItemSpec* findAction(const std::vector<MenuItemSpec>& items, MenuAction action)
{
    for (const auto& item : items)
        if (item.action == action)
            return &item;
    return nullptr;
}

// Fixture with one controller on a manual wall clock and a manual executor, so the header tick and
// the blink fire only when a test advances the executor. reduceMotion is read through the lambda
// on each query, so a test may set it before acting.
class StatusMenuTest : public ::testing::Test {
protected:
    // Points the controller's models root into the temporary environment instead of the user's
    // data folder.
    void SetUp() override { controller.setModelsRoot(env.root() / "models"); }

    // Finds the context item in the controller's current menu. When it is missing the test fails,
    // yet a reference to a static default item is still returned, so later expectations run
    // instead of dereferencing null.
    const MenuItemSpec& context() const
    {
        const auto* item = findAction(controller.menu(), MenuAction::contextAction);
        EXPECT_TRUE(item);
        static const MenuItemSpec none;
        return item ? *item : none;
    }

    test::TempEnvironment env;
    AppStrings strings = test::bundledAppStrings();
    ManualWallClock clock{kNow};
    ManualExecutor executor;
    bool reduceMotion = false;
    // Declared after strings, clock and executor so those members are initialised before the
    // controller is built from them.
    MenuBarController controller{strings, clock, executor, [this] { return reduceMotion; }};
    RecordingPresenter presenter;
};

TEST_F(StatusMenuTest, IdleMenuInOrder)
{
    // menuNeedsUpdate works without an installed presenter and returns the built list.
    controller.setLanguage("en");
    controller.setUpdateAvailable("2.1");
    const auto& menu = controller.menuNeedsUpdate();
    EXPECT_EQ(titles(menu),
              (std::vector<std::string>{"Ready", "---", "Start Recording", "---", "Language: English", "---",
                                        "Import Audio or Video…", "Open Library Folder", "Settings…", "Help", "---",
                                        "Install Update 2.1", "---", "Quit Ostrel"}));
    // The header is a status line: disabled and without an action.
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_FALSE(menu[0].action);
    EXPECT_EQ(menu[2].action, MenuAction::contextAction);
    EXPECT_EQ(findAction(menu, MenuAction::openSettings)->shortcut, "Ctrl+,");
    EXPECT_EQ(findAction(menu, MenuAction::quit)->shortcut, "Ctrl+Q");
    // No tint and alpha 1.0 make the quit icon a template image.
    EXPECT_EQ(findAction(menu, MenuAction::quit)->icon, (MenuIcon{"power", std::nullopt, 1.0}));
    EXPECT_EQ(findAction(menu, MenuAction::importMedia)->icon->symbol, "square.and.arrow.down");
    EXPECT_EQ(findAction(menu, MenuAction::openLibraryFolder)->icon->symbol, "folder");
    EXPECT_EQ(findAction(menu, MenuAction::openHelp)->icon->symbol, "questionmark.circle");
    EXPECT_EQ(findAction(menu, MenuAction::installUpdate)->icon->symbol, "arrow.down.circle");
    EXPECT_TRUE(findAction(menu, MenuAction::openHelp)->shortcut.empty());
}

// The error survives every build that is not followed by a real opening: the eager push from
// setStatus, a bare menuNeedsUpdate and a language change. Only menuWillOpen clears it, and the
// header keeps the error text until the first 1 s tick.
TEST_F(StatusMenuTest, ErrorIsShownOnceAndOnlyAtARealOpening)
{
    controller.install(presenter);
    // On an installed controller setStatus pushes a full menu at once, which is why presenter.menu
    // already shows the error.
    controller.setStatus(AppStatus::error("boom"));
    // Eager rebuilds of the closed menu and a host reading it leave the error.
    EXPECT_EQ(presenter.menu.front().title, "Error: boom");
    controller.menuNeedsUpdate();
    controller.setLanguage("en");
    EXPECT_EQ(controller.status(), AppStatus::error("boom"));

    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    // The dismissal at opening resets the status, hides the dot and resets the tooltip while the
    // menu that was just built stays as it is.
    EXPECT_EQ(controller.status(), AppStatus::idle());
    EXPECT_FALSE(presenter.dot.visible);
    EXPECT_EQ(presenter.tooltip, "Ostrel - Ready\nLanguage: English");
    EXPECT_EQ(controller.menu().front().title, "Error: boom") << "the header keeps the error until the next tick";
    EXPECT_TRUE(presenter.headers.empty());
    // The first header tick comes after 1 s and pushes exactly one header update.
    executor.advance(1s);
    EXPECT_EQ(controller.menu().front().title, "Ready");
    EXPECT_EQ(presenter.headers, std::vector<std::string>{"Ready"});
    // Closing and reopening builds from the idle status, so the error does not come back.
    controller.menuDidClose();
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    EXPECT_EQ(controller.menu().front().title, "Ready");
}

// Each prompt replaces the items between the header and the language item. A question shows a
// disabled row and then Yes and No, where the Yes icon's tint tells what Yes does: cobalt to
// record, red to stop. Any prompt other than none removes the context item.
TEST_F(StatusMenuTest, PromptShapesAndTints)
{
    const auto& palette = Palette::shared();
    struct Row {
        MenuPrompt prompt;
        std::vector<std::string> head; // the items after the header, up to the language item
        std::optional<RGBColor> yesTint;
    };
    const Row rows[] = {
        {MenuPrompt::none, {"---", "Start Recording", "---"}, std::nullopt},
        {MenuPrompt::recordCall, {"Record this call?", "Yes", "No", "---"}, palette.cobalt},
        {MenuPrompt::stopRecording, {"Stop the recording?", "Yes", "No", "---"}, palette.red},
        {MenuPrompt::grantPermissions, {"Grant Permissions…", "---"}, std::nullopt},
    };
    for (const auto& row : rows) {
        controller.setPrompt(row.prompt);
        const auto menu = controller.menuNeedsUpdate();
        auto all = titles(menu);
        // Slice that skips the header at index 0 and takes row.head.size() titles; for recordCall
        // that is indices 1 to 4.
        const std::vector<std::string> head(all.begin() + 1, all.begin() + 1 + std::ptrdiff_t(row.head.size()));
        EXPECT_EQ(head, row.head) << menuPromptName(row.prompt);
        EXPECT_EQ(findAction(menu, MenuAction::contextAction) != nullptr, row.prompt == MenuPrompt::none);
        if (row.yesTint) {
            // For the two yes/no prompts menu[1] is the question row.
            EXPECT_FALSE(menu[1].enabled) << "the question is not an action";
            EXPECT_EQ(findAction(menu, MenuAction::promptYes)->icon, (MenuIcon{"record.circle", row.yesTint, 1.0}));
            EXPECT_EQ(findAction(menu, MenuAction::promptNo)->icon, (MenuIcon{"xmark", std::nullopt, 1.0}));
            // No carries no tint, so it is a template.
            EXPECT_TRUE(findAction(menu, MenuAction::promptNo)->icon->isTemplate());
        }
        if (row.prompt == MenuPrompt::grantPermissions) {
            EXPECT_EQ(findAction(menu, MenuAction::grantPermissions)->icon->symbol, "lock.shield");
        }
    }
}

// An unknown engine name gives no offer, a known one gives an offer named after the engine. The
// offer sits directly under the header and carries the engine name as payload.
TEST_F(StatusMenuTest, MissingModelOfferAndItsClearing)
{
    controller.setMissingModel("foo");
    EXPECT_FALSE(findAction(controller.menuNeedsUpdate(), MenuAction::downloadMissingModelItem));
    controller.setMissingModel("whisper");
    EXPECT_EQ(findAction(controller.menuNeedsUpdate(), MenuAction::downloadMissingModelItem)->title, "Download Whisper Model");
    controller.setMissingModel("gigaam");
    const auto menu = controller.menuNeedsUpdate();
    const auto* offer = findAction(menu, MenuAction::downloadMissingModelItem);
    ASSERT_TRUE(offer);
    // findAction returns a pointer into the same vector, so equality with &menu[1] proves the
    // position.
    EXPECT_EQ(&menu[1], offer) << "right below the header";
    EXPECT_EQ(offer->title, "Download GigaAM Model");
    EXPECT_EQ(offer->payload, MenuPayload(std::string("gigaam")));
    EXPECT_EQ(offer->icon->symbol, "arrow.down.circle");

    controller.install(presenter);
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    std::vector<std::string> asked;
    controller.onDownloadMissingModel = [&](const std::string& engine) { asked.push_back(engine); };
    const int menus = presenter.menus;
    // `menu` is a local copy that outlives this call, so offer and its payload stay valid while
    // the action runs.
    controller.performAction(*offer->action, offer->payload);
    EXPECT_EQ(asked, std::vector<std::string>{"gigaam"});
    EXPECT_FALSE(controller.missingModelEngine());
    // The engine is forgotten, but the open menu keeps its stale item until it is rebuilt after
    // closing.
    EXPECT_EQ(presenter.menus, menus) << "cleared without a rebuild";
    controller.menuDidClose();
    EXPECT_FALSE(findAction(controller.menuNeedsUpdate(), MenuAction::downloadMissingModelItem));
}

// While the menu is open a new prompt and new recent rows wait without a rebuild, but an update
// offer rebuilds the open menu at once, and that rebuild takes in the waiting prompt as well.
TEST_F(StatusMenuTest, MissingModelAndUpdateRebuildAnOpenMenuAtOnce)
{
    controller.install(presenter);
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    controller.setPrompt(MenuPrompt::recordCall);
    // One recent session; after it the open menu still has no transcript item.
    controller.setRecent({RecentRow{"/s/a", kNow, "Zoom", 1, std::nullopt, false, true}});
    EXPECT_TRUE(findAction(presenter.menu, MenuAction::contextAction)) << "a prompt waits for the next opening";
    EXPECT_FALSE(findAction(presenter.menu, MenuAction::openTranscriptItem));
    controller.setUpdateAvailable("3.0");
    EXPECT_TRUE(findAction(presenter.menu, MenuAction::installUpdate));
    EXPECT_TRUE(findAction(presenter.menu, MenuAction::promptYes)) << "the rebuild shows everything that waited";
}

// The context item is the recording action unless a transcription runs;
// sessions that only wait for the service leave it to record, and the menu
// offers their cancel as an item of its own, right below it.
TEST_F(StatusMenuTest, ContextItemForEveryStatus)
{
    const auto& palette = Palette::shared();
    struct Row {
        AppStatus status;
        std::string title;
        std::string symbol;
        std::optional<RGBColor> tint;
        bool blinks;
        bool cancelItem = false;
    };
    // Only recording and preRoll blink; a row with no tint expects a template icon.
    const Row rows[] = {
        {AppStatus::recording(kNow - 5s, "call"), "Stop Recording", "stop.circle", palette.red, true},
        {AppStatus::transcribing(1, 2, "f", 3), "Cancel Transcription", "xmark.circle", std::nullopt, false},
        {AppStatus::queued(2), "Cancel Transcription", "xmark.circle", std::nullopt, false},
        {AppStatus::error("e"), "Start Recording", "record.circle", palette.cobalt, false},
        {AppStatus::idle(), "Start Recording", "record.circle", palette.cobalt, false},
        {AppStatus::preRoll(), "Record This Call", "record.circle", palette.cobalt, true},
        {AppStatus::windDown(), "Stop Recording", "stop.circle", palette.red, false},
        {AppStatus::waitingForMemory(), "Cancel Transcription", "xmark.circle", std::nullopt, false},
        {AppStatus::waitingForService(2), "Start Recording", "record.circle", palette.cobalt, false, true},
    };
    for (const auto& row : rows) {
        // Case name of the status kind, used to label each failing expectation.
        const auto name = std::string(AppStatus::caseName(row.status.kind));
        controller.setStatus(row.status);
        // The title the controller reports before building must agree with the built item's title.
        EXPECT_EQ(controller.contextActionTitle(), row.title) << name;
        controller.menuNeedsUpdate();
        EXPECT_EQ(context().title, row.title) << name;
        const MenuItemSpec* cancel = findAction(controller.menu(), MenuAction::cancelTranscription);
        EXPECT_EQ(cancel != nullptr, row.cancelItem) << name;
        if (cancel) {
            EXPECT_EQ(cancel->title, "Cancel Transcription");
            EXPECT_EQ(cancel->icon, (MenuIcon{"xmark.circle", std::nullopt, 1.0}));
            // A pointer difference of one means the cancel item directly follows the context item
            // in the same list.
            EXPECT_EQ(cancel - &context(), 1) << "right below the context item";
        }
        EXPECT_EQ(context().icon, (MenuIcon{row.symbol, row.tint, 1.0})) << name;
        EXPECT_EQ(context().icon->isTemplate(), !row.tint) << name;
        // The blink runs only while the menu is open, so it is checked after menuWillOpen.
        controller.menuWillOpen();
        EXPECT_EQ(controller.actionBlinkRunning(), row.blinks) << name;
        // For every row, closing stops both the blink and the header timer.
        controller.menuDidClose();
        EXPECT_FALSE(controller.actionBlinkRunning()) << name;
        EXPECT_FALSE(controller.headerTimerRunning()) << name;
    }
    // A template image keeps full alpha even when 0.3 is asked for; only a tinted image takes the
    // dimmed alpha.
    EXPECT_EQ(MenuBarController::symbolImage("xmark.circle", std::nullopt, 0.3).alpha, 1.0)
        << "a template has no alpha";
    EXPECT_EQ(MenuBarController::symbolImage("stop.circle", palette.red, 0.3).alpha, 0.3);
}

// The opening that shows a failure once turns the status into what follows
// it: sessions that wait, a batch that goes on, or ready. The menu of that
// opening shows the failure in its header only; every other item is the one
// the status that follows offers, so no item does other than its label says
// (a "Start Recording" built for the failure would cancel the batch).
TEST_F(StatusMenuTest, AnOpeningThatDismissesAFailureOffersWhatFollowsIt)
{
    struct Row {
        const char* name;
        std::optional<AppStatus> follows; // none: the controller's own idle
        std::string context;
        bool cancelItem;
    };
    const Row rows[] = {
        {"sessions wait", AppStatus::waitingForService(2), "Start Recording", true},
        {"the batch goes on", AppStatus::queued(1), "Cancel Transcription", false},
        {"ready", std::nullopt, "Start Recording", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new controller per row keeps earlier rows' state out. Rows with a following status set
        // it from onMenuOpening, which runs during menuWillOpen; the "ready" row relies on the
        // controller's own dismissal to idle.
        MenuBarController menu{strings, clock, executor};
        RecordingPresenter shown;
        menu.install(shown);
        if (row.follows)
            menu.onMenuOpening = [&] { menu.setStatus(*row.follows); };
        menu.setStatus(AppStatus::error("boom"));
        menu.menuNeedsUpdate(); // the renderer's build before the opening
        menu.menuWillOpen();
        ASSERT_FALSE(shown.menu.empty());
        EXPECT_EQ(shown.menu.front().title, "Error: boom") << "the failure shows once, in the header";
        // Reference menu: a controller built straight in the following status. With only its
        // header swapped for the error, it must equal the pushed menu item for item.
        MenuBarController fresh{strings, clock, executor};
        fresh.setStatus(row.follows.value_or(AppStatus::idle()));
        auto expected = fresh.menuNeedsUpdate();
        expected.front().title = "Error: boom";
        EXPECT_EQ(shown.menu, expected);
        const auto* context = findAction(shown.menu, MenuAction::contextAction);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->title, row.context);
        EXPECT_EQ(findAction(shown.menu, MenuAction::cancelTranscription) != nullptr, row.cancelItem);
        // The first tick after 1 s replaces the error in the header.
        executor.advance(1s);
        EXPECT_NE(shown.headers.back(), "Error: boom") << "the next tick shows what follows";
        menu.menuDidClose();
    }
}

// Status changes while the menu is open are applied in place through header and context updates.
// Blink timeline from preRoll: dimmed at 600 ms, the recording starts at 900 ms while dimmed and
// shows at 0.3, the next tick at 1200 ms brightens to 1.0, 1800 ms dims again.
TEST_F(StatusMenuTest, StatusChangesWhileOpenKeepTheBlinkPhase)
{
    const auto& palette = Palette::shared();
    controller.install(presenter);
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    EXPECT_FALSE(controller.actionBlinkRunning()) << "idle does not blink";
    // Number of full builds at opening, compared once the status changes are done.
    const int menus = presenter.menus;

    controller.setStatus(AppStatus::preRoll());
    EXPECT_EQ(presenter.headers.back(), "Call detected");
    EXPECT_EQ(presenter.contexts.back().first, "Record This Call");
    EXPECT_EQ(presenter.contexts.back().second, (MenuIcon{"record.circle", palette.cobalt, 1.0}));
    EXPECT_TRUE(controller.actionBlinkRunning());
    executor.advance(600ms);
    EXPECT_TRUE(controller.actionBlinkDimmed()) << "the first tick dims";
    EXPECT_EQ(context().icon, (MenuIcon{"record.circle", palette.cobalt, 0.3}));
    EXPECT_EQ(presenter.contexts.back().second, context().icon);

    // Dimmed when the recording starts: the new pair shows in the same phase.
    executor.advance(300ms);
    controller.setStatus(AppStatus::recording(kNow, "call"));
    EXPECT_EQ(context().title, "Stop Recording");
    EXPECT_EQ(context().icon, (MenuIcon{"stop.circle", palette.red, 0.3}));
    executor.advance(300ms); // the running blink's next tick, not a new blink's first
    EXPECT_EQ(context().icon, (MenuIcon{"stop.circle", palette.red, 1.0}));
    executor.advance(600ms);
    EXPECT_EQ(context().icon->alpha, 0.3);

    // The header follows the recording's time each second.
    clock.advance(65s);
    executor.advance(1s);
    EXPECT_EQ(controller.menu().front().title, "Recording 1:05 - call");

    // A transcription stops the blink and shows an untinted icon at full alpha.
    controller.setStatus(AppStatus::transcribing(1, 1, "14:30", 5));
    EXPECT_FALSE(controller.actionBlinkRunning());
    EXPECT_EQ(context().title, "Cancel Transcription");
    EXPECT_EQ(context().icon, (MenuIcon{"xmark.circle", std::nullopt, 1.0}));
    const auto updates = presenter.contexts.size();
    // Three seconds pass without any context push, so no blink timer was left behind.
    executor.advance(3s);
    EXPECT_EQ(presenter.contexts.size(), updates) << "no blink after the change";
    EXPECT_EQ(presenter.menus, menus) << "status changes never rebuild the open menu";

    controller.menuDidClose();
    EXPECT_FALSE(controller.headerTimerRunning());
    // Closing leaves no timer queued on the executor.
    EXPECT_EQ(executor.pending(), 0);
}

// Closing while the blink is dimmed pushes a last context update at full alpha and leaves no timer
// pending.
TEST_F(StatusMenuTest, ClosingLeavesTheFullImage)
{
    controller.install(presenter);
    controller.setStatus(AppStatus::recording(kNow, "call"));
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    executor.advance(600ms);
    ASSERT_TRUE(controller.actionBlinkDimmed());
    controller.menuDidClose();
    EXPECT_EQ(presenter.contexts.back().second->alpha, 1.0);
    EXPECT_FALSE(controller.actionBlinkDimmed());
    EXPECT_EQ(executor.pending(), 0);
}

// With reduceMotion set neither a recording nor a call prompt starts the blink, yet the context
// title still follows the status.
TEST_F(StatusMenuTest, ReduceMotionStopsTheBlink)
{
    reduceMotion = true;
    controller.install(presenter);
    controller.setStatus(AppStatus::recording(kNow, "call"));
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    EXPECT_FALSE(controller.actionBlinkRunning());
    controller.setStatus(AppStatus::preRoll());
    EXPECT_FALSE(controller.actionBlinkRunning());
    executor.advance(2s);
    EXPECT_EQ(context().icon->alpha, 1.0);
    EXPECT_EQ(context().title, "Record This Call");
}

// The language item sits at index 4, after header, separator, context item and separator. It has
// no action of its own and three children; a known code checks one child, while the unknown "de"
// is labelled automatic and checks none.
TEST_F(StatusMenuTest, LanguageChecks)
{
    struct Row {
        const char* language;
        std::string label;
        std::vector<bool> checks;
    };
    const Row rows[] = {
        {"ru", "Language: Russian", {true, false, false}},
        {"en", "Language: English", {false, true, false}},
        {"auto", "Language: automatic", {false, false, true}},
        {"de", "Language: automatic", {false, false, false}},
    };
    for (const auto& row : rows) {
        controller.setLanguage(row.language);
        const auto menu = controller.menuNeedsUpdate();
        const auto* language = &menu[4];
        EXPECT_EQ(language->title, row.label);
        EXPECT_FALSE(language->action);
        ASSERT_EQ(language->children.size(), 3u);
        std::vector<bool> checks;
        for (const auto& choice : language->children) {
            checks.push_back(choice.checked);
            EXPECT_EQ(choice.action, MenuAction::setLanguageItem);
        }
        EXPECT_EQ(checks, row.checks) << row.language;
        EXPECT_EQ(titles(language->children), (std::vector<std::string>{"Russian", "English", "Automatic"}));
        EXPECT_EQ(language->children[2].payload, MenuPayload(std::string("auto")));
    }
}

// Each row expects one recorded call or none. The payload's type must match the action: a string
// for language and model download, a path for session items, a ReTranscribeChoice for the engine
// item, where an installed engine re-transcribes and a missing one asks for its download.
TEST_F(StatusMenuTest, ActionsRunTheirCallbackOnlyWithTheRightPayload)
{
    std::vector<std::string> calls;
    test::recordCalls(controller, calls);

    const MenuPayload none;
    const MenuPayload text = std::string("en");
    const MenuPayload folder = std::filesystem::path("/lib/s1");
    const MenuPayload installed = ReTranscribeChoice{"/lib/s1", "whisper", true};
    const MenuPayload missing = ReTranscribeChoice{"/lib/s1", "gigaam", false};
    struct Row {
        MenuAction action;
        MenuPayload payload;
        std::string expected; // empty: nothing happens
    };
    const Row rows[] = {
        {MenuAction::contextAction, none, "context"},
        {MenuAction::setLanguageItem, text, "language en"},
        {MenuAction::setLanguageItem, folder, ""},
        {MenuAction::setLanguageItem, none, ""},
        {MenuAction::revealSession, folder, "reveal /lib/s1"},
        {MenuAction::revealSession, text, ""},
        {MenuAction::copyTranscript, folder, "copy /lib/s1"},
        {MenuAction::copyTranscript, installed, ""},
        {MenuAction::openTranscriptItem, folder, "open /lib/s1"},
        {MenuAction::openTranscriptItem, none, ""},
        {MenuAction::openTranscriptExternalItem, folder, "external /lib/s1"},
        {MenuAction::reTranscribeItem, folder, "again /lib/s1"},
        {MenuAction::reTranscribeItem, text, ""},
        {MenuAction::downloadMissingModelItem, text, "download en"},
        {MenuAction::downloadMissingModelItem, folder, ""},
        {MenuAction::reTranscribeEngineItem, installed, "engine /lib/s1 whisper"},
        {MenuAction::reTranscribeEngineItem, missing, "download gigaam"},
        {MenuAction::reTranscribeEngineItem, folder, ""},
        {MenuAction::openLibraryFolder, none, "folder"},
        {MenuAction::openSettings, none, "settings"},
        {MenuAction::openHelp, none, "help"},
        {MenuAction::quit, none, "quit"},
        {MenuAction::promptYes, none, "yes"},
        {MenuAction::promptNo, none, "no"},
        {MenuAction::grantPermissions, none, "grant"},
        {MenuAction::installUpdate, none, "update"},
        {MenuAction::cancelTranscription, none, "cancel"},
    };
    for (const auto& row : rows) {
        calls.clear();
        controller.performAction(row.action, row.payload);
        // The payload's variant index in the message tells which payload type a failing row used.
        EXPECT_EQ(calls, row.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.expected})
            << menuActionSelector(row.action) << " payload #" << row.payload.index();
    }
    // A callback that is not set makes its item do nothing.
    MenuBarController bare(strings, clock, executor);
    for (const auto& row : rows)
        bare.performAction(row.action, row.payload);
}

// Consent gates the import. Without defaults, and with defaults but no recorded acceptance,
// onboarding is asked for and the picker stays shut. After acceptance the picked files are handed
// over in the picker's order, b before a, and a cancelled pick hands over nothing and asks for no
// onboarding.
TEST_F(StatusMenuTest, ImportNeedsConsentThenHandsOverThePickedFilesInOrder)
{
    FakePicker picker;
    picker.answer = {"/m/b.mp4", "/m/a.m4a"};
    InMemoryUserDefaults defaults;
    int onboarding = 0;
    std::vector<std::vector<std::filesystem::path>> imports;
    controller.onRequireOnboarding = [&] { onboarding++; };
    controller.onImportMedia = [&](const std::vector<std::filesystem::path>& files) { imports.push_back(files); };
    controller.setFilePicker(&picker);

    controller.performAction(MenuAction::importMedia);
    EXPECT_EQ(onboarding, 1) << "no defaults: no consent";
    controller.setUserDefaults(&defaults);
    controller.performAction(MenuAction::importMedia);
    EXPECT_EQ(onboarding, 2);
    EXPECT_EQ(picker.opened, 0) << "the picker never opens without consent";
    EXPECT_TRUE(imports.empty());

    EULAAcceptance::recordAcceptance(defaults, kNow);
    controller.performAction(MenuAction::importMedia);
    EXPECT_EQ(picker.opened, 1);
    EXPECT_EQ(picker.prompt, "Import");
    EXPECT_EQ(picker.message, "Choose audio or video files to transcribe.");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0], picker.answer);
    picker.answer.clear(); // cancelled
    controller.performAction(MenuAction::importMedia);
    EXPECT_EQ(imports.size(), 1u);
    EXPECT_EQ(onboarding, 2);
}

} // namespace

/*
 * Checks that QtStatusMenu turns the MenuItemSpec lists from MenuBarController into matching
 * QActions, and that QtTrayPresenter handles an open menu correctly. expectMenuEquals walks every
 * action, and every submenu under it, against its spec, and recentRows supplies rows for the
 * recent-session submenus. The free tests drive a QtStatusMenu directly with the items from
 * controller.menuNeedsUpdate(). The OpenMenu fixture installs a presenter, reports menuAboutToShow
 * and menuAboutToHide as a host would, and steps blinks and header ticks with the fixture's manual
 * executor and clock. A triggered choice is only checked after the event loop has spun, because it
 * reaches its callback on a later turn.
 */
#include "TrayFixture.hpp"

#include "OstrelApp/Views/QtStatusMenu.hpp"
#include "OstrelApp/Views/QtTrayPresenter.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Every QAction of the menu against its item: kind, title, enabled, check,
// shortcut, icon, action name and payload, children alike.
void expectMenuEquals(const QMenu& menu, const std::vector<MenuItemSpec>& items, const std::string& where = "")
{
    const auto actions = menu.actions();
    // The count is asserted rather than expected so that the indexing below never runs past either
    // list.
    ASSERT_EQ(actions.size(), qsizetype(items.size())) << where;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItemSpec& item = items[i];
        const QAction* action = actions[qsizetype(i)];
        // The failure label nests with the recursion, so a mismatch inside a submenu reads as the
        // outer path, then "/index title" at each level, for example "idle/5 .../0 ...".
        const std::string at = where + "/" + std::to_string(i) + " " + item.title;
        // A separator mismatch is fatal for this item because no other field is comparable once
        // the kinds differ.
        ASSERT_EQ(action->isSeparator(), item.kind == MenuItemSpec::Kind::separator) << at;
        if (action->isSeparator())
            continue;
        // The text goes through menuTitle rather than the raw title, because menuTitle escapes
        // ampersands for Qt (see the ampersand test below).
        EXPECT_EQ(action->text(), QtStatusMenu::menuTitle(item.title)) << at;
        EXPECT_EQ(action->isEnabled(), item.enabled) << at;
        EXPECT_EQ(action->isChecked(), item.checked) << at;
        EXPECT_EQ(action->shortcut().toString().toStdString(), item.shortcut) << at;
        // Only whether an icon is present is compared, not its pixels.
        EXPECT_EQ(action->icon().isNull(), !item.icon) << at;
        EXPECT_EQ(QtStatusMenu::actionOf(*action), item.action) << at;
        EXPECT_EQ(action->data().value<MenuPayload>(), item.payload) << at;
        // A submenu must exist exactly when the spec has children; the recursion below relies on
        // this.
        ASSERT_EQ(action->menu() != nullptr, !item.children.empty()) << at;
        if (action->menu())
            expectMenuEquals(*action->menu(), item.children, at);
    }
}

// Builds count rows that vary by index. Row 0 is "/library/Call & Co 0", of kind "Call", with no
// speaker count and not viewed. Row 1 is "Imported", with 2 speakers and viewed, and its date is
// an hour later. Speakers are empty whenever i is a multiple of 3. The ampersand in every folder
// exercises the escaping in titles.
std::vector<RecentRow> recentRows(int count)
{
    std::vector<RecentRow> rows;
    for (int i = 0; i < count; ++i) {
        RecentRow row;
        row.folder = "/library/Call & Co " + std::to_string(i);
        row.date = std::chrono::system_clock::from_time_t(1'709'596'800 + i * 3600);
        row.kind = i % 2 ? "Imported" : "Call";
        row.durationMinutes = i;
        row.speakers = i % 3 ? std::optional<std::int64_t>(2) : std::nullopt;
        row.viewed = i % 2;
        rows.push_back(row);
    }
    return rows;
}

TEST(QtStatusMenu, EqualsTheModelInEveryState)
{
    struct Case {
        const char* name;
        AppStatus status;
        MenuPrompt prompt;
        std::string language;
        int rows;
        bool extras;
    };
    // The cases cover statuses, prompts, languages (including "auto"), row counts, and the extra
    // update and missing-model items, which add titles with ampersands.
    const Case cases[] = {
        {"idle", AppStatus::idle(), MenuPrompt::none, "ru", 0, false},
        {"recording, rows, update, missing", AppStatus::recording({}, "call"), MenuPrompt::none, "ru", 10, true},
        {"record prompt, en", AppStatus::preRoll(), MenuPrompt::recordCall, "en", 3, false},
        {"grant prompt, transcribing", AppStatus::transcribing(1, 2, "a&b", 40), MenuPrompt::grantPermissions, "auto",
         1, true},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case keeps language, recent rows and extras from leaking into the
        // next case.
        test::TrayFixture fixture;
        auto& controller = fixture.controller;
        controller.setLanguage(c.language);
        controller.setPrompt(c.prompt);
        controller.setRecent(recentRows(c.rows));
        if (c.extras) {
            controller.setUpdateAvailable("2.0 & more");
            controller.setMissingModel("gigaam");
        }
        controller.setStatus(c.status);
        // The callback is empty because nothing is triggered here.
        QtStatusMenu menu({});
        const auto items = controller.menuNeedsUpdate();
        menu.setItems(items);
        expectMenuEquals(*menu.menu(), items, c.name);
    }
}

TEST(QtStatusMenu, AmpersandsShowAsTheyStandAndSeparatorsStay)
{
    // No TrayFixture is made here (its constructor would call this first), so the application is
    // set up directly.
    test::desktopTestApp();
    QtStatusMenu menu({});
    MenuItemSpec name;
    name.title = "Tom & Jerry && Co";
    name.action = MenuAction::revealSession;
    name.payload = std::filesystem::path("/x");
    menu.setItems({name, MenuItemSpec::separator(), name});
    ASSERT_EQ(menu.menu()->actions().size(), 3);
    // menuTitle doubles every ampersand, so "&" becomes "&&" and "&&" becomes "&&&&"; no character
    // is taken as a mnemonic.
    EXPECT_EQ(menu.menu()->actions()[0]->text(), "Tom && Jerry &&&& Co");
    EXPECT_TRUE(menu.menu()->actions()[1]->isSeparator());
    EXPECT_EQ(QtStatusMenu::menuTitle("&"), "&&");
}

TEST(QtStatusMenu, ARebuildOfTheSameItemsKeepsTheActionsAHostKnows)
{
    test::TrayFixture fixture;
    auto& controller = fixture.controller;
    QtStatusMenu menu({});
    menu.setItems(controller.menuNeedsUpdate());
    // The action pointers captured here are what a host may still hold, and the comparison below
    // checks them by identity.
    const auto before = menu.menu()->actions();
    controller.setStatus(AppStatus::queued(2)); // other texts and icons, same places
    menu.setItems(controller.menuNeedsUpdate());
    // The same layout of items updates the existing QActions in place instead of replacing them.
    EXPECT_EQ(menu.menu()->actions(), before);
    expectMenuEquals(*menu.menu(), controller.menu(), "in place");
    controller.setUpdateAvailable("2.0"); // new items
    menu.setItems(controller.menuNeedsUpdate());
    // Adding the update item changes the layout, so the menu is rebuilt and even the first action
    // is a new object.
    EXPECT_NE(menu.menu()->actions().front(), before.front());
    expectMenuEquals(*menu.menu(), controller.menu(), "rebuilt");
}

TEST(QtStatusMenu, ChoosingAnItemRunsItsActionWithItsPayloadOnTheNextTurn)
{
    test::TrayFixture fixture;
    auto& controller = fixture.controller;
    std::vector<std::string> heard;
    controller.onSetLanguage = [&](const std::string& code) { heard.push_back("language " + code); };
    controller.onRevealSession = [&](const std::filesystem::path& folder) { heard.push_back("reveal " + folder.string()); };
    controller.onQuit = [&] { heard.push_back("quit"); };
    controller.setRecent(recentRows(2));
    // The callback rebuilds the menu under the action being chosen, which checks that a choice
    // survives its own menu being replaced.
    QtStatusMenu menu([&](MenuAction action, const MenuPayload& payload) {
        controller.performAction(action, payload);
        // An action that rebuilds the menu under the chosen item.
        menu.setItems(controller.menuNeedsUpdate());
    });
    menu.setItems(controller.menuNeedsUpdate());

    // Returns the nth matching action; nth-- == 0 skips earlier matches, so nth = 1 passes over
    // the first match (nth becomes 0) and returns the second.
    auto find = [&](QMenu& in, MenuAction action, int nth = 0) -> QAction* {
        for (QAction* a : in.actions()) {
            if (QtStatusMenu::actionOf(*a) == action && nth-- == 0)
                return a;
        }
        return nullptr;
    };
    // Returns the nth top-level action that has a submenu. As used here, submenu 0 holds the
    // language items and submenu 1 belongs to the first recent row.
    auto submenu = [&](int nth) -> QMenu* {
        for (QAction* a : menu.menu()->actions()) {
            if (a->menu() && nth-- == 0)
                return a->menu();
        }
        return nullptr;
    };
    ASSERT_TRUE(submenu(0) && submenu(1));
    // Index 1 picks the second language item, which the expected log names "language en".
    QAction* english = find(*submenu(0), MenuAction::setLanguageItem, 1);
    ASSERT_TRUE(english);
    english->trigger();
    // trigger() alone records nothing, because the choice is queued instead of run from inside the
    // menu's signal.
    EXPECT_TRUE(heard.empty()) << "not under the menu's own signal";
    ASSERT_TRUE(test::spinPast(0ms)); // past the queued choice
    // The first action rebuilds the menu: the second, chosen before that, still runs.
    QAction* reveal = find(*submenu(1), MenuAction::revealSession);
    QAction* quit = find(*menu.menu(), MenuAction::quit);
    ASSERT_TRUE(reveal && quit);
    reveal->trigger();
    // Both are triggered before the loop runs; reveal's callback rebuilds the menu, yet the
    // already queued quit still arrives, in order.
    quit->trigger();
    ASSERT_TRUE(test::spinPast(0ms)); // past the queued choice
    EXPECT_EQ(heard, (std::vector<std::string>{"language en", "reveal /library/Call & Co 0", "quit"}));
}

// The presenter opening and closing the real controller's menu.
class OpenMenu : public ::testing::Test {
protected:
    // The presenter is declared after the fixture, so it is built from a live controller and
    // destroyed before it.
    void SetUp() override { fixture.controller.install(presenter); }
    // These are read through statusMenu() on every call rather than cached, because the tests
    // compare them across status changes.
    QAction* context() const { return presenter.statusMenu()->contextAction(); }
    QAction* header() const { return presenter.statusMenu()->headerAction(); }

    test::TrayFixture fixture;
    MenuBarController& controller = fixture.controller;
    QtTrayPresenter presenter{fixture.controller};
};

TEST_F(OpenMenu, BlinkAlternatesEverySixTenthsAndTheFirstTickDims)
{
    controller.setStatus(AppStatus::preRoll());
    presenter.menuAboutToShow();
    ASSERT_TRUE(controller.menuIsOpen());
    ASSERT_NE(context(), nullptr);
    // The context action opens at full alpha (255); the blink starts at opening.
    EXPECT_EQ(test::maxAlpha(context()->icon()), 255);
    fixture.executor.advance(599ms);
    EXPECT_EQ(test::maxAlpha(context()->icon()), 255);
    // At exactly 600 ms the first tick dims the icon to about 0.3 × 255 ≈ 77, with 3 of rounding
    // slack; the icon then alternates every 600 ms.
    fixture.executor.advance(1ms);
    EXPECT_NEAR(test::maxAlpha(context()->icon()), 0.3 * 255, 3) << "the first tick dims";
    fixture.executor.advance(600ms);
    EXPECT_EQ(test::maxAlpha(context()->icon()), 255);
    fixture.executor.advance(600ms);
    EXPECT_NEAR(test::maxAlpha(context()->icon()), 0.3 * 255, 3);
    // Closing stops the blink and leaves the icon at full alpha, whatever phase it was in.
    presenter.menuAboutToHide();
    EXPECT_FALSE(controller.menuIsOpen());
    EXPECT_FALSE(controller.actionBlinkRunning());
    EXPECT_EQ(test::maxAlpha(presenter.statusMenu()->contextAction()->icon()), 255) << "closed at its full image";
}

TEST_F(OpenMenu, ReduceMotionNeverBlinks)
{
    // The fixture hands the controller a lambda that reads reduceMotion at each use, so setting it
    // after construction still takes effect.
    fixture.reduceMotion = true;
    controller.setStatus(AppStatus::recording(fixture.clock.now(), "call"));
    presenter.menuAboutToShow();
    for (int i = 0; i < 5; ++i) {
        fixture.executor.advance(600ms);
        EXPECT_EQ(test::maxAlpha(context()->icon()), 255) << i;
    }
}

TEST_F(OpenMenu, StatusChangesUpdateHeaderAndContextInPlaceKeepingTheBlinkPhase)
{
    controller.setStatus(AppStatus::preRoll());
    presenter.menuAboutToShow();
    // The header and context pointers are kept so that the checks below can prove the status
    // change updated them in place.
    QAction* const headerBefore = header();
    QAction* const contextBefore = context();
    const QString record = context()->text();
    // One tick has passed, so the icon is in its dimmed phase before the status changes.
    fixture.executor.advance(600ms); // dimmed
    controller.setStatus(AppStatus::recording(fixture.clock.now(), "call"));
    EXPECT_EQ(header(), headerBefore) << "not rebuilt";
    EXPECT_EQ(context(), contextBefore);
    EXPECT_EQ(header()->text(), QtStatusMenu::menuTitle(controller.menu().front().title));
    EXPECT_NE(context()->text(), record);
    EXPECT_EQ(context()->text().toStdString(), controller.contextActionTitle());
    ASSERT_TRUE(presenter.statusMenu()->contextIcon());
    EXPECT_EQ(presenter.statusMenu()->contextIcon()->symbol, "stop.circle");
    // The new status keeps the blink's phase: the icon is still dim, and the next 600 ms tick
    // brightens it.
    EXPECT_NEAR(test::maxAlpha(context()->icon()), 0.3 * 255, 3) << "the phase is kept";
    fixture.executor.advance(600ms);
    EXPECT_EQ(test::maxAlpha(context()->icon()), 255);

    // The header's own tick follows the recording's time.
    fixture.clock.advance(65s);
    fixture.executor.advance(1s);
    EXPECT_EQ(header()->text(), QtStatusMenu::menuTitle(controller.menu().front().title));
    EXPECT_NE(header()->text().indexOf("1:0"), -1) << header()->text().toStdString();

    // In transcribing, the context icon is a template and no blink runs.
    controller.setStatus(AppStatus::transcribing(0, 1, "x", 0));
    EXPECT_EQ(context(), contextBefore);
    EXPECT_TRUE(presenter.statusMenu()->contextIcon()->isTemplate());
    EXPECT_FALSE(controller.actionBlinkRunning());
}

// A recent session's engine item chosen in the tray's own menu reaches the
// router as its action with its choice (folder and engine) whole: the
// installed engine re-transcribes, the missing one offers its download.
TEST_F(OpenMenu, AnEngineItemReachesTheRouterWithItsChoice)
{
    // Writing each marker file of the whisper spec makes that engine appear installed under the
    // temp root; gigaam stays missing, so its item offers a download instead.
    test::TempDir models;
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(ModelCatalog::modelDir(EngineKind::whisper, models.path()) / marker, "x");
    controller.setModelsRoot(models.path());
    std::vector<std::string> heard;
    controller.onReTranscribeEngine = [&](const std::filesystem::path& folder, const std::string& engine) {
        heard.push_back("engine " + folder.string() + " " + engine);
    };
    controller.onDownloadMissingModel = [&](const std::string& engine) { heard.push_back("download " + engine); };
    controller.setLanguage("ru");
    controller.setRecent(recentRows(2));
    test::spin(0);

    // The second row's submenu, then its engines submenu (its last item).
    auto engines = [&]() -> QMenu* {
        int rows = 0;
        for (QAction* a : presenter.menu()->actions())
            if (QtStatusMenu::actionOf(*a) == MenuAction::openTranscriptItem && a->menu() && rows++ == 1)
                return a->menu()->actions().back()->menu();
        return nullptr;
    };
    for (const auto* engine : {"whisper", "gigaam"}) {
        // The submenu is found again on each pass, because the previous choice may have rebuilt
        // the menu.
        QMenu* menu = engines();
        ASSERT_TRUE(menu) << engine;
        QAction* item = nullptr;
        for (QAction* a : menu->actions()) {
            const auto choice = a->data().value<MenuPayload>();
            // Matches by the payload's engineId; if several items match, the last one wins.
            if (const auto* c = std::get_if<ReTranscribeChoice>(&choice); c && c->engineId == engine)
                item = a;
        }
        ASSERT_TRUE(item) << engine;
        EXPECT_EQ(QtStatusMenu::actionOf(*item), MenuAction::reTranscribeEngineItem);
        item->trigger();
        ASSERT_TRUE(test::spinPast(0ms)); // past the queued choice
    }
    // The installed engine re-transcribes the second row's folder, and the missing one requests
    // its download.
    EXPECT_EQ(heard, (std::vector<std::string>{"engine /library/Call & Co 1 whisper", "download gigaam"}));
}

TEST_F(OpenMenu, ChangesWhileClosedRebuildAndAHostThatNeverClosesIsTimedOut)
{
    // The menu already exists right after install, item for item.
    ASSERT_EQ(presenter.menu()->actions().size(), qsizetype(controller.menu().size())) << "built at install";
    controller.setUpdateAvailable("9.9");
    test::spin(0);
    bool hasUpdate = false;
    for (QAction* a : presenter.menu()->actions())
        hasUpdate |= QtStatusMenu::actionOf(*a) == MenuAction::installUpdate;
    // With the menu closed, a new item rebuilds it straight away.
    EXPECT_TRUE(hasUpdate) << "rebuilt while closed";

    // The limit bounds how long an opening counts as open when the host never reports a close.
    presenter.setOpenMenuLimit(50);
    presenter.menuAboutToShow();
    EXPECT_TRUE(controller.headerTimerRunning());
    // The controller closes the menu by itself once the limit passes, and its header timer stops
    // with it.
    EXPECT_TRUE(test::spinUntil([&] { return !controller.menuIsOpen(); })) << "the live refresh ends without a close";
    EXPECT_FALSE(controller.headerTimerRunning());
    // A close that arrives after the time-out leaves the state unchanged.
    presenter.menuAboutToHide(); // a late close changes nothing
    EXPECT_FALSE(controller.menuIsOpen());
}

TEST_F(OpenMenu, AnErrorShowsInTheHeaderOfItsOpeningOnly)
{
    controller.setStatus(AppStatus::error("disk & full"));
    presenter.menuAboutToShow();
    // The error text appears in the header with its ampersand doubled.
    EXPECT_NE(header()->text().indexOf("disk && full"), -1) << header()->text().toStdString();
    // Opening the menu consumes the error: the controller's status is back to idle.
    EXPECT_EQ(controller.status(), AppStatus::idle());
    fixture.executor.advance(1s);
    // After the next 1 s header tick, the header shows idle and no longer the error.
    EXPECT_EQ(header()->text().indexOf("disk"), -1);
}

} // namespace

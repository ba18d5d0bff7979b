// The menu's actions by enumeration: each selector's text, and each action
// reaching its own callback (and no other) with the payload it reads.
#include "MenuFixtures.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuActionRouter.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace ostrel;

TEST(MenuAction, SelectorTextsRoundTrip)
{
    // Each action's selector text; items that carry a payload end with a colon.
    const std::pair<MenuAction, std::string_view> rows[] = {
        {MenuAction::contextAction, "contextAction"},
        {MenuAction::setLanguageItem, "setLanguageItem:"},
        {MenuAction::revealSession, "revealSession:"},
        {MenuAction::copyTranscript, "copyTranscript:"},
        {MenuAction::openTranscriptItem, "openTranscriptItem:"},
        {MenuAction::openTranscriptExternalItem, "openTranscriptExternalItem:"},
        {MenuAction::reTranscribeItem, "reTranscribeItem:"},
        {MenuAction::downloadMissingModelItem, "downloadMissingModelItem:"},
        {MenuAction::reTranscribeEngineItem, "reTranscribeEngineItem:"},
        {MenuAction::openLibraryFolder, "openLibraryFolder"},
        {MenuAction::importMedia, "importMedia"},
        {MenuAction::openSettings, "openSettings"},
        {MenuAction::openHelp, "openHelp"},
        {MenuAction::quit, "quit"},
        {MenuAction::promptYes, "promptYes"},
        {MenuAction::promptNo, "promptNo"},
        {MenuAction::grantPermissions, "grantPermissions"},
        {MenuAction::installUpdate, "installUpdate"},
        {MenuAction::cancelTranscription, "cancelTranscription"},
    };
    // The table must cover every enumerated action, so a new action without a row fails here.
    ASSERT_EQ(std::size(rows), allMenuActions.size());
    for (const auto& [action, selector] : rows) {
        EXPECT_EQ(menuActionSelector(action), selector);
        EXPECT_EQ(menuActionFromSelector(selector), action) << selector;
    }
    // Near misses (a wrong colon, a missing colon, a different case) and unknown names all give
    // nullopt.
    for (const auto unknown : {"", "contextAction:", "setLanguageItem", "QUIT", "services"})
        EXPECT_EQ(menuActionFromSelector(unknown), std::nullopt) << unknown;
}

TEST(MenuActionRouter, EachActionReachesItsOwnCallback)
{
    const AppStrings strings = test::bundledAppStrings();
    std::vector<std::string> calls;
    MenuCallbacks callbacks;
    // Fills every callback with one that records a label and its payload in `calls`.
    test::recordCalls(callbacks, calls);
    // Import without consent routes to onboarding, so this callback is what the importMedia row
    // expects.
    callbacks.onRequireOnboarding = [&] { calls.push_back("onboarding"); }; // the import item without consent
    // The third argument records when a download offer is taken. The download row expects it
    // before the download callback.
    MenuActionRouter router(callbacks, strings, [&] { calls.push_back("offer taken"); });

    const MenuPayload none;
    const MenuPayload folder = std::filesystem::path("/lib/s1");
    struct Row {
        MenuAction action;
        MenuPayload payload;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {MenuAction::contextAction, none, {"context"}},
        {MenuAction::setLanguageItem, std::string("ru"), {"language ru"}},
        {MenuAction::revealSession, folder, {"reveal /lib/s1"}},
        {MenuAction::copyTranscript, folder, {"copy /lib/s1"}},
        {MenuAction::openTranscriptItem, folder, {"open /lib/s1"}},
        {MenuAction::openTranscriptExternalItem, folder, {"external /lib/s1"}},
        {MenuAction::reTranscribeItem, folder, {"again /lib/s1"}},
        {MenuAction::downloadMissingModelItem, std::string("whisper"), {"offer taken", "download whisper"}},
        {MenuAction::reTranscribeEngineItem, ReTranscribeChoice {"/lib/s1", "gigaam", true}, {"engine /lib/s1 gigaam"}},
        {MenuAction::openLibraryFolder, none, {"folder"}},
        {MenuAction::importMedia, none, {"onboarding"}},
        {MenuAction::openSettings, none, {"settings"}},
        {MenuAction::openHelp, none, {"help"}},
        {MenuAction::quit, none, {"quit"}},
        {MenuAction::promptYes, none, {"yes"}},
        {MenuAction::promptNo, none, {"no"}},
        {MenuAction::grantPermissions, none, {"grant"}},
        {MenuAction::installUpdate, none, {"update"}},
        {MenuAction::cancelTranscription, none, {"cancel"}},
    };
    std::set<MenuAction> covered;
    std::set<std::string> reached;
    for (const auto& row : rows) {
        calls.clear();
        router.perform(row.action, row.payload);
        EXPECT_EQ(calls, row.expected) << menuActionSelector(row.action);
        covered.insert(row.action);
        // Only the last call of each row is kept. If the number of distinct labels equals the row
        // count, no two actions share a callback.
        if (!calls.empty())
            reached.insert(calls.back());
    }
    EXPECT_EQ(covered.size(), allMenuActions.size()) << "every action has its row";
    EXPECT_EQ(reached.size(), std::size(rows)) << "no two actions share a callback";

    // The offer is dropped only when its item really ran.
    calls.clear();
    // A folder payload where a model name is expected runs nothing, and the offer is not taken.
    router.perform(MenuAction::downloadMissingModelItem, folder);
    EXPECT_TRUE(calls.empty());
}

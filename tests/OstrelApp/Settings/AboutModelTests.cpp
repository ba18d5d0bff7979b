// The About tab's logic: the version line from the build, the credit line's
// links, and the status row and button over the update controller's state.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/AboutLinks.hpp"
#include "OstrelApp/Settings/AboutModel.hpp"
#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Loads the bundled English table into the shared strings when constructed, so every lookup in a
// test that builds one reads real translations; get() returns the shared instance rather than a
// table held by this object.
struct Strings {
    Strings() { AppStrings::setShared(AppStrings::loadBundled("en")); }
    const AppStrings& get() const { return AppStrings::shared(); }
};

TEST(AboutModel, VersionLineTable)
{
    Strings s;
    const std::string unknown = s.get().text("about.version.unknown");
    // A failed lookup hands the key back, so this guard keeps the unknown-version cases from
    // passing by comparing the key with itself.
    ASSERT_NE(unknown, "about.version.unknown");
    struct Case {
        std::optional<std::string> version;
        std::string build;
        VersionLine expected;
    };
    // The format is chosen by whether the build is empty, and the unknown text stands in for a
    // missing version. For example, no version with build "42" gives the two-argument key with
    // arguments (unknown, "42").
    const Case cases[] = {
        {"1.4.0", "812", {"about.versionAndBuild", {"1.4.0", "812"}}},
        {std::nullopt, "42", {"about.versionAndBuild", {unknown, "42"}}},
        {"1.4.0", "", {"about.version", {"1.4.0"}}},
        {std::nullopt, "", {"about.version", {unknown}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("(none)") + " / " + c.build);
        EXPECT_EQ(versionLine({c.version, c.build}, s.get()), c.expected);
    }
    // Comparing the two positions checks that the English format keeps the version ahead of the
    // build, not just that both appear.
    const std::string text = versionText({"about.versionAndBuild", {"1.4.0", "812"}}, s.get());
    EXPECT_LT(text.find("1.4.0"), text.find("812")); // the version before the build
    // A model with no state source still makes its version line from the build info it is given:
    // "2.0" with an empty build takes the one-argument key.
    AboutModel model({nullptr, {}, {"2.0", ""}});
    EXPECT_EQ(model.versionText(), s.get().format("about.version", {std::string("2.0")}));
}

TEST(AboutModel, BuildNumberIsEmptyByDefault)
{
    // The version comes from the compile definition OSTREL_VERSION, and the build number is empty,
    // so the About line falls back to the version-only key.
    const BuildInfo info = BuildInfo::current();
    EXPECT_EQ(info.version, std::optional<std::string>(OSTREL_VERSION));
    EXPECT_EQ(info.build, "");
}

TEST(AboutModel, TranslationsWithWrongPlaceholdersDoNotBreakTheLine)
{
    // A separate AppStrings with replaced tables keeps the shared English table out of this test.
    // Its formats hold positional, counting, numeric and bare percent specifiers, which must not
    // throw when they meet too few or mismatched arguments.
    AppStrings strings;
    strings.replaceTables(StringTable::parse(R"({"about.versionAndBuild": "%s %n %d %3$@ %@%@%@ %lld",
                                                 "about.version": "%%%"})"));
    EXPECT_NO_THROW(versionText({"about.versionAndBuild", {"1.0", "7"}}, strings));
    EXPECT_NO_THROW(versionText({"about.version", {"1.0"}}, strings));
    // The credit line gets the same kind of format, and the author text must still reach its
    // output.
    const LinkedText line = builtOnLine("%s %n %2$@ %@ %@ %lld", "them");
    EXPECT_NE(line.text.find("them"), std::string::npos);
}

TEST(AboutModel, CreditLineLinksTheFirstAuthorAndTheOrganisation)
{
    // Link targets come from AboutLinks, so each case compares against those constants and not
    // against literal targets.
    const std::string author(AboutLinks::modelAuthor);
    const std::string org(AboutLinks::organisation);
    struct Case {
        const char* name;
        const char* format;
        const char* author;
        std::string text;
        std::vector<TextLink> links;
    };
    // Each link is (start, length, target), counted in characters. In "both", "the team" starts at
    // 19, after the 19 characters of "Built on GigaAM by ", and is 8 long, so " and " puts the
    // 7-character organisation name at 32. The Cyrillic case gives 7 for "Модель ", which is also
    // a character count. The author link marks the first place the author text occurs, which is 0
    // in "author twice" and not the substituted spot at 10. An empty author gets no link.
    const Case cases[] = {
        {"both", "Built on GigaAM by %@ and AI Sage.", "the team",
         "Built on GigaAM by the team and AI Sage.", {{19, 8, author}, {32, 7, org}}},
        {"author twice", "Bo thanks %@, with AI Sage", "Bo",
         "Bo thanks Bo, with AI Sage", {{0, 2, author}, {19, 7, org}}},
        {"no AI Sage", "Модель %@", "команды SaluteDevices", "Модель команды SaluteDevices", {{7, 21, author}}},
        {"author not in the text", "Built with AI Sage", "the team", "Built with AI Sage", {{11, 7, org}}},
        {"empty author", "By %@ and AI Sage", "", "By  and AI Sage", {{8, 7, org}}},
        {"neither", "Nothing here", "x y", "Nothing here", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkedText line = builtOnLine(c.format, c.author);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.links, c.links);
    }
}

TEST(AboutModel, PiecesCutTheTextAtTheLinksAndTheLaterLinkWinsAnOverlap)
{
    const std::string author(AboutLinks::modelAuthor);
    const std::string org(AboutLinks::organisation);
    using Piece = LinkedText::Piece;
    // pieces() splits the text at link edges into (text, target) runs, with "" for unlinked runs.
    // In the second call the organisation name lies inside the author span "AI Sage Labs": the
    // later-starting organisation link takes its 7 characters, the author keeps only " Labs", and
    // its empty run before them is dropped.
    EXPECT_EQ(builtOnLine("Аня: %@ & <AI Sage>", "Ёж").pieces(),
              (std::vector<Piece>{{"Аня: ", ""}, {"Ёж", author}, {" & <", ""}, {"AI Sage", org}, {">", ""}}));
    // An author credit that holds the organisation's name keeps its link around it.
    EXPECT_EQ(builtOnLine("By %@.", "AI Sage Labs").pieces(),
              (std::vector<Piece>{{"By ", ""}, {"AI Sage", org}, {" Labs", author}, {".", ""}}));
}

TEST(AboutModel, StatusRowAndButtonPerState)
{
    struct Case {
        CheckState state;
        bool shown, busy, enabled;
        std::string_view symbol, key;
    };
    // Only idle hides the row. Only checking shows the busy indicator and disables the button.
    // Every other state shows a symbol and a message key.
    const Case cases[] = {
        {CheckState::idle, false, false, true, "", ""},
        {CheckState::checking, true, true, false, "", "settings.about.checking"},
        {CheckState::upToDate, true, false, true, "checkmark.seal.fill", "settings.about.upToDate"},
        {CheckState::failed, true, false, true, "exclamationmark.triangle.fill", "settings.about.checkFailed"},
        {CheckState::offInThisBuild, true, false, true, "info.circle", "settings.about.noSelfUpdate"},
        {CheckState::systemManaged, true, false, true, "info.circle", "settings.about.systemManaged"},
    };
    // The model reads this observable on each call, so assigning a new state between cases changes
    // the row without building a new model.
    Observable<CheckState> state{CheckState::idle};
    AboutModel model({&state, {}, {}});
    for (const auto& c : cases) {
        state = c.state;
        const UpdateStatusRow row = model.statusRow();
        EXPECT_EQ(row.shown, c.shown);
        EXPECT_EQ(row.busyIndicator, c.busy);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.textKey, c.key);
        EXPECT_EQ(model.checkButtonEnabled(), c.enabled);
    }
}

TEST(AboutModel, PressWhileCheckingDoesNothingAndAnotherWindowSeesTheLastRow)
{
    Observable<CheckState> state{CheckState::idle};
    int checks = 0;
    // Stands in for the controller's check: it counts calls and moves to checking as a real check
    // would, so the second press sees checking and does nothing.
    auto fake = [&] {
        ++checks;
        state = CheckState::checking;
    };
    {
        AboutModel first({&state, fake, {}});
        std::vector<CheckState> seen;
        // The observer gets each change after subscribing, not the initial idle, so seen holds
        // checking and then upToDate.
        const Subscription redraw = first.observeCheckState([&](CheckState s) { seen.push_back(s); });
        first.checkForUpdates();
        first.checkForUpdates();
        EXPECT_EQ(checks, 1);
        state = CheckState::upToDate;
        EXPECT_EQ(seen, (std::vector<CheckState>{CheckState::checking, CheckState::upToDate}));
    }
    // The first model and its subscription are gone. A new model over the same observable shows
    // the last state at once, because the row is derived from the shared state.
    AboutModel reopened({&state, fake, {}});
    EXPECT_EQ(reopened.statusRow().textKey, "settings.about.upToDate");
}

TEST(AboutModel, BusyRefusalOfTheRealControllerKeepsTheUpToDateRow)
{
    ManualExecutor main;
    InMemoryUserDefaults defaults;
    std::vector<UpdateAlert> alerts;
    // A real controller on a manual executor and in-memory defaults; the callback collects every
    // alert it raises.
    UpdateController controller(main, defaults, [&](const UpdateAlert& a) { alerts.push_back(a); });
    // With a job reported in flight, the inline check answers with the busy alert instead of
    // starting. The state therefore stays upToDate, and the row keeps its check mark symbol.
    controller.isJobInFlight = [] { return true; }; // recording
    controller.checkState = CheckState::upToDate;
    AboutModel model({&controller.checkState, [&] { controller.checkForUpdatesInline(); }, {}});
    model.checkForUpdates();
    EXPECT_EQ(alerts, std::vector<UpdateAlert>{UpdateController::busyAlert()});
    EXPECT_EQ(model.checkState(), CheckState::upToDate);
    EXPECT_EQ(model.statusRow().symbol, "checkmark.seal.fill");
}

TEST(AboutModel, WithoutAControllerTheRowStaysEmpty)
{
    // With no state source, pressing the button has no effect: the row stays hidden and the button
    // stays enabled.
    AboutModel model({nullptr, {}, {}});
    model.checkForUpdates();
    EXPECT_FALSE(model.statusRow().shown);
    EXPECT_TRUE(model.checkButtonEnabled());
}

} // namespace
} // namespace ostrel

// The menu's builder as a pure function: a table of states and the items,
// context place and blink pair each gives; installed packs come from the
// state, never from the disk.
#include "MenuFixtures.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/StatusMenuBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// A fixed instant, so every build in this file sees the same now.
const auto builderNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// One line per item: "---", the action's selector, or "(title)" for an item
// without one; a submenu's lines follow, indented.
void shapeOf(const std::vector<MenuItemSpec>& items, const std::string& indent, std::vector<std::string>& out)
{
    // Recurses into children, adding two spaces of indent per level.
    for (const auto& item : items) {
        if (item.kind == MenuItemSpec::Kind::separator)
            out.push_back(indent + "---");
        else
            out.push_back(indent + (item.action ? std::string(menuActionSelector(*item.action)) : "(" + item.title + ")"));
        shapeOf(item.children, indent + "  ", out);
    }
}

std::vector<std::string> shapeOf(const std::vector<MenuItemSpec>& items)
{
    std::vector<std::string> out;
    shapeOf(items, "", out);
    return out;
}

std::vector<RecentRow> recentRows(int count)
{
    std::vector<RecentRow> rows;
    // Row i is i hours older than builderNow, so row 0 is the newest. All rows are viewed, not
    // pending, one minute long and have no speaker count.
    for (int i = 0; i < count; ++i)
        rows.push_back({"/lib/s" + std::to_string(i), builderNow - std::chrono::hours(i), "Zoom", 1, std::nullopt,
                        true, false});
    return rows;
}

// The language item is a submenu titled with the current language and offering three choices.
const std::vector<std::string> languageShape = {"(Language: English)", "  setLanguageItem:", "  setLanguageItem:",
                                                "  setLanguageItem:"};
// Everything that follows the recent section, ending in quit.
const std::vector<std::string> tailShape
    = {"---", "importMedia", "openLibraryFolder", "openSettings", "openHelp", "---", "quit"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

class StatusMenuBuilderTest : public ::testing::Test {
protected:
    const AppStrings strings = test::bundledAppStrings();
    // Declared after strings, so strings is built first.
    const StatusMenuBuilder builder {strings};
};

TEST_F(StatusMenuBuilderTest, TableOfStates)
{
    const auto& palette = Palette::shared();
    // The recording icon, in red. Blinking alternates this symbol at alpha 0.3 and 1.
    const auto recordingIcon = [&](double alpha) { return MenuIcon {"stop.circle", palette.red, alpha}; };

    struct Row {
        const char* name;
        MenuState state;
        std::vector<std::string> shape;
        std::string header;
        std::optional<std::size_t> contextIndex;
        std::optional<MenuIcon> blinkDim; // the full image is the same symbol at alpha 1
    };
    // Starts each row's state from the English default, then applies that row's change.
    const auto state = [](auto change) {
        MenuState s;
        s.language = "en";
        change(s);
        return s;
    };
    const Row rows[] = {
        {"idle", state([](MenuState&) {}),
         join({{"(Ready)", "---", "contextAction", "---"}, languageShape, tailShape}), "Ready", 2, std::nullopt},
        {"recording blinks", state([](MenuState& s) { s.status = AppStatus::recording(builderNow - 65s, "call"); }),
         join({{"(Recording 1:05 - call)", "---", "contextAction", "---"}, languageShape, tailShape}),
         "Recording 1:05 - call", 2, recordingIcon(0.3)},
        {"known missing model above the context item",
         state([](MenuState& s) { s.missingModelEngine = "whisper"; }),
         join({{"(Ready)", "downloadMissingModelItem:", "---", "contextAction", "---"}, languageShape, tailShape}),
         "Ready", 3, std::nullopt},
        {"unknown missing model adds nothing", state([](MenuState& s) { s.missingModelEngine = "foo"; }),
         join({{"(Ready)", "---", "contextAction", "---"}, languageShape, tailShape}), "Ready", 2, std::nullopt},
        {"question in place of the context item", state([](MenuState& s) { s.prompt = MenuPrompt::stopRecording; }),
         join({{"(Ready)", "(Stop the recording?)", "promptYes", "promptNo", "---"}, languageShape, tailShape}),
         "Ready", std::nullopt, std::nullopt},
        {"permissions", state([](MenuState& s) { s.prompt = MenuPrompt::grantPermissions; }),
         join({{"(Ready)", "grantPermissions", "---"}, languageShape, tailShape}), "Ready", std::nullopt,
         std::nullopt},
        {"update before quit", state([](MenuState& s) { s.updateVersion = "2.1"; }),
         join({{"(Ready)", "---", "contextAction", "---"}, languageShape,
               {"---", "importMedia", "openLibraryFolder", "openSettings", "openHelp", "---", "installUpdate", "---",
                "quit"}}),
         "Ready", 2, std::nullopt},
    };
    // Each row checks the top-level shape, the header title, where the context item sits and the
    // blink pair. A recording started 65 s before builderNow reads 1:05 in its header.
    for (const auto& row : rows) {
        const StatusMenu menu = builder.build(row.state, builderNow);
        EXPECT_EQ(shapeOf(menu.items), row.shape) << row.name;
        EXPECT_EQ(menu.items.front().title, row.header) << row.name;
        // The context item sits at index 2, after the header and a separator. It moves to 3 when a
        // known missing model's download item comes first, and is absent when a prompt replaces
        // it.
        EXPECT_EQ(menu.contextIndex, row.contextIndex) << row.name;
        if (row.contextIndex) {
            EXPECT_EQ(menu.items.at(*row.contextIndex).action, MenuAction::contextAction) << row.name;
        }
        EXPECT_EQ(menu.blinkDim, row.blinkDim) << row.name;
        // blinkFull exists exactly when blinkDim does, and it is the same icon at full alpha.
        EXPECT_EQ(menu.blinkFull.has_value(), row.blinkDim.has_value()) << row.name;
        if (row.blinkDim) {
            EXPECT_EQ(menu.blinkFull, recordingIcon(1.0)) << row.name;
        }
    }
}

TEST_F(StatusMenuBuilderTest, RecentRowsUpToTenWithTheirSubmenus)
{
    MenuState state;
    state.language = "en";
    state.recent = recentRows(12);
    // Of the twelve rows given, the builder keeps the first ten, in the order given.
    const auto items = builder.build(state, builderNow).items;
    std::vector<std::string> rows;
    for (const auto& item : items)
        if (item.action == MenuAction::openTranscriptItem) {
            rows.push_back(std::get<std::filesystem::path>(item.payload).string());
            EXPECT_EQ(shapeOf(item.children),
                      (std::vector<std::string>{"openTranscriptItem:", "openTranscriptExternalItem:", "copyTranscript:",
                                                "revealSession:", "---", "reTranscribeItem:"}));
        }
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front(), "/lib/s0");
    EXPECT_EQ(rows.back(), "/lib/s9");
    // Index 6 follows the header, separator, context item, separator, language item and separator.
    EXPECT_EQ(items[6].title, "Recent Sessions") << "after the language item and a separator";
    // The section heading is disabled.
    EXPECT_FALSE(items[6].enabled);
}

TEST_F(StatusMenuBuilderTest, EnginePresenceComesFromTheStateAlone)
{
    MenuState state;
    state.language = "ru";
    state.recent = recentRows(1);
    const std::filesystem::path folder = "/lib/s0";
    struct Row {
        InstalledPacks packs;
        std::vector<std::string> titles;
    };
    // All four combinations of installed packs.
    const Row rows[] = {
        {{}, {"GigaAM (not installed)", "Whisper (not installed)"}},
        {{.gigaam = true}, {"GigaAM", "Whisper (not installed)"}},
        {{.whisper = true}, {"GigaAM (not installed)", "Whisper"}},
        {{.gigaam = true, .whisper = true}, {"GigaAM", "Whisper"}},
    };
    for (const auto& row : rows) {
        // Only the state's packs decide presence; nothing is read from disk.
        state.packs = row.packs;
        const auto menu = builder.build(state, builderNow);
        const auto first = std::find_if(menu.items.begin(), menu.items.end(),
                                        [](const MenuItemSpec& item) { return item.action == MenuAction::openTranscriptItem; });
        ASSERT_NE(first, menu.items.end());
        const auto& engines = first->children.back();
        // The engine submenu inside a built row equals the one built for its folder alone.
        EXPECT_EQ(engines, builder.recentSubmenu(state, folder).back());
        ASSERT_EQ(engines.children.size(), 2u);
        std::vector<std::string> titles;
        for (const auto& engine : engines.children)
            titles.push_back(engine.title);
        EXPECT_EQ(titles, row.titles);
        // The installed flag in each payload mirrors the state's pack.
        EXPECT_EQ(engines.children[0].payload, MenuPayload(ReTranscribeChoice {folder, "gigaam", row.packs.gigaam}));
        EXPECT_EQ(engines.children[1].payload, MenuPayload(ReTranscribeChoice {folder, "whisper", row.packs.whisper}));
    }
}

TEST_F(StatusMenuBuilderTest, SameStateSameMenu)
{
    MenuState state;
    // A busy state with recent rows, a missing model and an update, so several optional sections
    // appear at once.
    state.status = AppStatus::preRoll();
    state.recent = recentRows(3);
    state.missingModelEngine = "gigaam";
    state.updateVersion = "3.0";
    const auto first = builder.build(state, builderNow);
    const auto second = builder.build(state, builderNow);
    // Two builds from one state and one time give equal items, context index and dim icon.
    EXPECT_EQ(first.items, second.items);
    EXPECT_EQ(first.contextIndex, second.contextIndex);
    EXPECT_EQ(first.blinkDim, second.blinkDim);
}

} // namespace

// app menu, app short-title, app session-info, app session-source: the status
// menu of one opening as JSON, and the session summaries the shell shows.
#include "AppCommandFlags.hpp"
#include "Command.hpp"

#include "OstrelApp/MainMenu.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/RecentSessionsRefresher.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>

using namespace ostrel;
using nlohmann::json;

namespace ostrelctl {
namespace {

// The string alternative is emitted as is, a path as its string, and a ReTranscribeChoice as an
// object of folder, engine and installed. Any other alternative becomes null.
json payloadJson(const MenuPayload& payload)
{
    if (const auto* text = std::get_if<std::string>(&payload))
        return *text;
    if (const auto* folder = std::get_if<std::filesystem::path>(&payload))
        return folder->string();
    if (const auto* choice = std::get_if<ReTranscribeChoice>(&payload))
        return {{"folder", choice->folder.string()}, {"engine", choice->engineId}, {"installed", choice->installed}};
    return nullptr;
}

// The status menu's action by its selector text, the main menu's by its name.
json actionJson(const MenuItemSpec& item)
{
    // A status-menu action takes priority over a command. An item with neither, or with an empty
    // command, gets null.
    if (item.action)
        return std::string(menuActionSelector(*item.action));
    return item.command.empty() ? json(nullptr) : json(item.command);
}

json itemJson(const MenuItemSpec& item)
{
    // icon stays null for items without one, so every item carries the same keys.
    json icon = nullptr;
    if (item.icon) {
        icon = {{"symbol", item.icon->symbol},
                {"tint", item.icon->tint ? json(item.icon->tint->hex()) : json(nullptr)},
                {"alpha", std::round(item.icon->alpha * 1e6) / 1e6}};
    }
    json children = json::array();
    // Submenus are converted recursively, and a separator still carries an empty children array.
    for (const auto& child : item.children)
        children.push_back(itemJson(child));
    return {
        {"kind", item.kind == MenuItemSpec::Kind::separator ? "separator" : "item"},
        {"title", item.title},
        {"enabled", item.enabled},
        {"checked", item.checked},
        {"icon", icon},
        {"action", actionJson(item)},
        {"payload", payloadJson(item.payload)},
        {"shortcut", item.shortcut.empty() ? json(nullptr) : json(item.shortcut)},
        {"children", children},
    };
}

void noPositional(Args& args)
{
    // Only the first leftover word is named in the error.
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
}

std::string folderArgument(Args& args)
{
    // FOLDER is the first positional word, and any word after it is refused.
    const auto folder = args.shift();
    if (!folder)
        throw UsageError{"a FOLDER is required"};
    noPositional(args);
    return *folder;
}

int menuCommand(Args& args)
{
    const auto flags = readAppFlags(args);
    noPositional(args);
    const AppStrings strings = appStringsFor(flags);
    // The clock is frozen at the start, so the applied flags, the menu build and statusAfter all
    // see one instant.
    const ManualWallClock clock(WallClock::system().now());
    ManualExecutor executor;
    // reduceMotion is read from the parsed flags each time the controller asks for it.
    MenuBarController controller(strings, clock, executor, [&] { return flags.reduceMotion; });
    if (flags.models)
        controller.setModelsRoot(std::filesystem::path(*flags.models));
    // Flags that carry times are applied relative to the frozen now.
    applyAppFlags(controller, flags, clock.now());
    if (flags.library) {
        const auto index = std::make_shared<LibraryIndex>(std::filesystem::path(*flags.library));
        index->rebuild();
        // Both of the refresher's executors are the manual one, so nothing runs until
        // runUntilIdle. That call delivers the recent rows to the controller before the menu is
        // built.
        RecentSessionsRefresher refresher(index, strings, executor, executor,
                                          [&](std::vector<RecentRow> rows) { controller.setRecent(std::move(rows)); });
        refresher.refreshRecent();
        executor.runUntilIdle();
    }
    // One opening: the build, then the opening's own effects.
    const auto items = controller.menuNeedsUpdate();
    // statusAfter is read after menuWillOpen, so it shows the status as changed by the opening
    // itself.
    controller.menuWillOpen();
    json out = {{"items", json::array()}, {"statusAfter", controller.status().spec(clock.now())}};
    for (const auto& item : items)
        out["items"].push_back(itemJson(item));
    // The menu is closed only after the status has been captured, so closing does not affect the
    // printed JSON.
    controller.menuDidClose();
    std::cout << out.dump(2) << "\n";
    return 0;
}

// The windows' main menu: {"items": [{"title", "children": [ITEM...]}...]}.
int mainMenuCommand(Args& args)
{
    // Without --no-settings the menu is built with the openSettings command for the settings item.
    const bool noSettings = args.flag("--no-settings");
    const auto flags = readAppFlags(args);
    noPositional(args);
    const AppStrings strings = appStringsFor(flags);
    const auto menu = MainMenu::build(strings, "Ostrel",
                                      noSettings ? std::nullopt : std::optional<std::string>("openSettings"));
    json out = {{"items", json::array()}};
    for (const auto& top : menu) {
        json children = json::array();
        for (const auto& child : top.children)
            children.push_back(itemJson(child));
        // Top-level entries carry only a title and their children, not the full item fields.
        out["items"].push_back({{"title", top.title}, {"children", children}});
    }
    std::cout << out.dump(2) << "\n";
    return 0;
}

int shortTitleCommand(Args& args)
{
    const auto names = args.positional();
    // Each NAME prints its short title on its own line, in the order given.
    if (names.empty())
        throw UsageError{"at least one NAME is required"};
    for (const auto& name : names)
        std::cout << SessionSummary::shortTitle(name) << "\n";
    return 0;
}

int sessionInfoCommand(Args& args)
{
    const auto flags = readAppFlags(args);
    const auto folder = folderArgument(args);
    // The session's kind, time, duration and speakers are built with the strings for the flags'
    // locale.
    const auto info = SessionSummary::readSessionInfo(folder, appStringsFor(flags));
    const json out
        = {{"kind", info.kind}, {"time", info.time}, {"duration", info.duration}, {"speakers", info.speakers}};
    std::cout << out.dump(2) << "\n";
    return 0;
}

int sessionSourceCommand(Args& args)
{
    const auto folder = folderArgument(args);
    const auto source = SessionSummary::sessionSource(folder, SessionSummary::readMeta(folder));
    // A session without a source exits 1 and prints nothing.
    if (!source)
        return 1;
    std::cout << source->string() << "\n";
    return 0;
}

// One shared usage text keeps the app menu and app session-info flags in step with readAppFlags.
const std::string flagsUsage(AppStateFlags::usage());
const Registration menu("app menu", "app menu " + flagsUsage, menuCommand);
const Registration mainMenu("app main-menu", "app main-menu [--no-settings] [--locale L] [--strings F]",
                            mainMenuCommand);
const Registration shortTitle("app short-title", "app short-title NAME...", shortTitleCommand);
const Registration sessionInfo("app session-info", "app session-info FOLDER " + flagsUsage, sessionInfoCommand);
const Registration sessionSource("app session-source", "app session-source FOLDER", sessionSourceCommand);

} // namespace
} // namespace ostrelctl

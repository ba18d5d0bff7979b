/*
 * Builds the status menu as a flat list of MenuItemSpec values from one MenuState and one time,
 * with nothing kept between calls. build() lays the items out top to bottom. It records where the
 * context item landed, and its full and dimmed icons when it blinks, in the returned StatusMenu.
 * StatusPresenter can then update that item in place without a rebuild. The anonymous helpers
 * choose the context item's symbol and tint and make plain, parent and disabled items.
 * contextItem() and contextActionTitle() are public so the presenter can restyle the context item
 * when the status changes.
 */
#include "OstrelApp/StatusMenuBuilder.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuAction.hpp"
#include "OstrelApp/SessionDateFormatter.hpp"
#include "OstrelApp/StatusTexts.hpp"

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

// Alpha of the dimmed half of the blink pair; the full half is drawn at 1.0.
constexpr double dimAlpha = 0.3;
// build() shows at most the first ten entries of state.recent, in the order given; any later ones
// get no row.
constexpr std::size_t recentLimit = 10;

// A context item's symbol and tint; with no tint, symbolImage makes a template icon at alpha 1, so
// contextItem gives it no dimmed image.
struct ContextSymbol {
    const char* symbol;
    std::optional<RGBColor> tint;
};

// Waiting and idle cases offer recording (cobalt), recording cases offer stopping (red), and
// transcription cases offer cancelling with an untinted icon; the return after the switch covers a
// kind outside the listed cases.
ContextSymbol contextSymbol(const AppStatus& status)
{
    using C = AppStatus::Case;
    const auto& palette = Palette::shared();
    switch (status.kind) {
    case C::idle:
    case C::preRoll:
    case C::error:
    case C::waitingForService:
        return {"record.circle", palette.cobalt};
    case C::recording:
    case C::windDown:
        return {"stop.circle", palette.red};
    case C::transcribing:
    case C::queued:
    case C::waitingForMemory:
        return {"xmark.circle", std::nullopt};
    }
    return {"record.circle", palette.cobalt};
}

// Only recording and pre-roll blink; windDown shares the red stop icon but stays steady.
bool blinks(const AppStatus& status)
{
    return status.kind == AppStatus::Case::recording || status.kind == AppStatus::Case::preRoll;
}

// The payload defaults to empty; callers put in it the folder, language code, engine raw value or
// ReTranscribeChoice the action needs.
MenuItemSpec item(std::string title, MenuAction action, std::optional<MenuIcon> icon = std::nullopt,
                  MenuPayload payload = {})
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.action = action;
    spec.icon = std::move(icon);
    spec.payload = std::move(payload);
    return spec;
}

// An item without an action: a submenu's parent.
MenuItemSpec parent(std::string title)
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    return spec;
}

// Used for rows that only inform: the header, a prompt's question and the recent-sessions heading.
MenuItemSpec disabled(std::string title)
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.enabled = false;
    return spec;
}

// Untinted, so symbolImage gives a template icon whatever alpha is asked for.
MenuIcon plainIcon(const char* symbol) { return StatusMenuBuilder::symbolImage(symbol, std::nullopt, 1.0); }

// A session without its transcript says what happens to it in this run.
const char* pendingKey(SessionWork work)
{
    switch (work) {
    case SessionWork::transcribing: return "menu.recent.pending";
    case SessionWork::waitingForService: return "menu.recent.waitingForService";
    case SessionWork::none: return "menu.recent.nextStart";
    }
    // Reached only for a SessionWork value outside the three listed cases.
    return "menu.recent.pending";
}

} // namespace

// Example: symbolImage("xmark", nullopt, 0.3) yields alpha 1.0, while a cobalt tint with 0.3 keeps
// 0.3.
MenuIcon StatusMenuBuilder::symbolImage(const std::string& symbol, std::optional<RGBColor> tint, double alpha)
{
    // A template follows the menu's text colour; its alpha means nothing.
    return MenuIcon {symbol, tint, tint ? alpha : 1.0};
}

// Error shares idle's start title, and pre-roll asks to record the detected call.
std::string StatusMenuBuilder::contextActionTitle(const AppStatus& status) const
{
    using C = AppStatus::Case;
    switch (status.kind) {
    case C::recording:
    case C::windDown:
        return strings_.text("menu.action.stop");
    case C::transcribing:
    case C::queued:
    case C::waitingForMemory:
        return strings_.text("menu.action.cancelTranscription");
    // Sessions that only wait leave the recording action as it is; they are
    // cancelled through an item of their own.
    case C::error:
    case C::idle:
    case C::waitingForService:
        return strings_.text("menu.action.start");
    case C::preRoll:
        return strings_.text("menu.action.recordThisCall");
    }
    return strings_.text("menu.action.start");
}

ContextItemLook StatusMenuBuilder::contextItem(const AppStatus& status) const
{
    // Example: recording gives stop.circle in red at alpha 1 and a dimmed copy at 0.3; idle gives
    // record.circle in cobalt with no dimmed copy, since it does not blink.
    const auto look = contextSymbol(status);
    ContextItemLook out {contextActionTitle(status), symbolImage(look.symbol, look.tint, 1.0), std::nullopt};
    if (blinks(status) && look.tint)
        out.dim = symbolImage(look.symbol, look.tint, dimAlpha);
    return out;
}

std::string StatusMenuBuilder::recentRowTitle(const RecentRow& row, const SessionDateFormatter& dates) const
{
    // Unviewed rows get a bullet, viewed ones two spaces, so the dates stay aligned.
    std::string title = row.viewed ? "  " : "\u2022 ";
    title += dates.format(row.date);
    title += " - " + row.kind + " - ";
    title += strings_.format("menu.recent.minutesAbbrev", {row.durationMinutes});
    // Only the first true flag is shown: pending wins over stoppedService, cancelled and failed,
    // and speakers appear only when none of them is set; the speakers suffix carries its own
    // separator.
    if (row.pending)
        title += " - " + strings_.text(pendingKey(row.work));
    else if (row.stoppedService)
        title += " - " + strings_.text("menu.recent.stoppedService");
    else if (row.cancelled)
        title += " - " + strings_.text("menu.recent.cancelled");
    else if (row.failed)
        title += " - " + strings_.text("menu.recent.failed");
    else if (row.speakers)
        title += strings_.format("menu.recent.speakersSuffix", {*row.speakers});
    return title;
}

std::vector<MenuItemSpec> StatusMenuBuilder::recentSubmenu(const MenuState& state,
                                                           const std::filesystem::path& folder) const
{
    std::vector<MenuItemSpec> items;
    // Every entry carries the row's folder as its payload, which is how its action knows the
    // session.
    items.push_back(item(strings_.text("menu.recent.openTranscript"), MenuAction::openTranscriptItem, std::nullopt,
                         folder));
    items.push_back(item(strings_.text("menu.recent.openTranscriptExternal"), MenuAction::openTranscriptExternalItem,
                         std::nullopt, folder));
    items.push_back(item(strings_.text("menu.recent.copyTranscript"), MenuAction::copyTranscript, std::nullopt, folder));
    items.push_back(item(strings_.text("common.revealInFinder"), MenuAction::revealSession, std::nullopt, folder));
    items.push_back(MenuItemSpec::separator());
    // For Russian the re-transcribe item becomes a submenu of the two engines; an engine whose
    // pack is missing is still listed, with the "not installed" title and installed set to false
    // in its choice.
    if (state.language == "ru") {
        MenuItemSpec engines = parent(strings_.text("menu.recent.reTranscribe"));
        for (const auto engine : {EngineKind::gigaam, EngineKind::whisper}) {
            const bool installed = state.packs.has(engine);
            const std::string name(EngineKinds::shortDisplayName(engine));
            engines.children.push_back(
                item(installed ? name : strings_.format("menu.reTranscribe.notInstalled", {name}),
                     MenuAction::reTranscribeEngineItem, std::nullopt,
                     ReTranscribeChoice {folder, std::string(EngineKinds::rawValue(engine)), installed}));
        }
        items.push_back(std::move(engines));
    } else {
        items.push_back(
            item(strings_.text("menu.recent.reTranscribe"), MenuAction::reTranscribeItem, std::nullopt, folder));
    }
    return items;
}

StatusMenu StatusMenuBuilder::build(const MenuState& state, TimePoint now) const
{
    const auto& palette = Palette::shared();
    StatusMenu out;
    auto& menu = out.items;

    // The header must stay the first item: StatusPresenter rewrites menu_.front() on each header
    // tick.
    menu.push_back(disabled(StatusTexts::headerTitle(strings_, state.status, now)));

    if (state.missingModelEngine) {
        // A raw engine value that fromRawValue does not know adds no item; a known one passes the
        // raw text on as the payload.
        if (const auto engine = EngineKinds::fromRawValue(*state.missingModelEngine)) {
            menu.push_back(item(
                strings_.format("menu.downloadMissingModel", {std::string(EngineKinds::shortDisplayName(*engine))}),
                MenuAction::downloadMissingModelItem, plainIcon("arrow.down.circle"), *state.missingModelEngine));
        }
    }

    // A prompt takes the context item's place, so contextIndex stays empty and the presenter
    // neither blinks nor restyles anything.
    switch (state.prompt) {
    case MenuPrompt::none: {
        menu.push_back(MenuItemSpec::separator());
        auto look = contextItem(state.status);
        menu.push_back(item(look.title, MenuAction::contextAction, look.full));
        // Example: with the missing-model item the order is header 0, download 1, separator 2, so
        // the context item sits at 3; without that item it sits at 2.
        out.contextIndex = menu.size() - 1;
        if (look.dim) {
            out.blinkFull = look.full;
            out.blinkDim = look.dim;
        }
        // While sessions wait for the service, the context item still offers recording, so
        // cancelling needs this item of its own.
        if (state.status.kind == AppStatus::Case::waitingForService)
            menu.push_back(item(strings_.text("menu.action.cancelTranscription"), MenuAction::cancelTranscription,
                                plainIcon("xmark.circle")));
        break;
    }
    case MenuPrompt::recordCall:
    case MenuPrompt::stopRecording: {
        // The "yes" icon previews the action it answers: cobalt record for starting and red for
        // stopping.
        const bool record = state.prompt == MenuPrompt::recordCall;
        menu.push_back(disabled(strings_.text(record ? "menu.prompt.recordThisCall" : "menu.prompt.stopRecording")));
        menu.push_back(item(strings_.text("menu.prompt.yes"), MenuAction::promptYes,
                            symbolImage("record.circle", record ? palette.cobalt : palette.red, 1.0)));
        menu.push_back(item(strings_.text("menu.prompt.no"), MenuAction::promptNo, plainIcon("xmark")));
        break;
    }
    case MenuPrompt::grantPermissions:
        menu.push_back(item(strings_.text("menu.grantPermissions"), MenuAction::grantPermissions,
                            plainIcon("lock.shield")));
        break;
    }

    menu.push_back(MenuItemSpec::separator());
    MenuItemSpec language = parent(
        strings_.format("menu.language.label", {StatusTexts::languageNameForLabel(strings_, state.language)}));
    // Only the choice equal to state.language is checked; a value other than these three codes
    // leaves all three unchecked.
    for (const auto& [code, key] :
         {std::pair {"ru", "menu.language.russian"}, std::pair {"en", "menu.language.english"},
          std::pair {"auto", "menu.language.auto"}}) {
        MenuItemSpec choice = item(strings_.text(key), MenuAction::setLanguageItem, std::nullopt, std::string(code));
        choice.checked = state.language == code;
        language.children.push_back(std::move(choice));
    }
    menu.push_back(std::move(language));

    if (!state.recent.empty()) {
        menu.push_back(MenuItemSpec::separator());
        menu.push_back(disabled(strings_.text("menu.recent.header")));
        // One formatter serves every row.
        const SessionDateFormatter dates("dd.MM.yyyy HH:mm");
        const std::size_t count = std::min(state.recent.size(), recentLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& row = state.recent[i];
            MenuItemSpec rowItem
                = item(recentRowTitle(row, dates), MenuAction::openTranscriptItem, std::nullopt, row.folder);
            rowItem.children = recentSubmenu(state, row.folder);
            menu.push_back(std::move(rowItem));
        }
    }

    menu.push_back(MenuItemSpec::separator());
    menu.push_back(item(strings_.text("menu.importMedia"), MenuAction::importMedia, plainIcon("square.and.arrow.down")));
    menu.push_back(item(strings_.text("menu.openFolder"), MenuAction::openLibraryFolder, plainIcon("folder")));
    MenuItemSpec settings = item(strings_.text("menu.settings"), MenuAction::openSettings, plainIcon("gearshape"));
    // The shortcut is only a label on the item; this builder registers no key.
    settings.shortcut = "Ctrl+,";
    menu.push_back(std::move(settings));
    menu.push_back(item(strings_.text("menu.help"), MenuAction::openHelp, plainIcon("questionmark.circle")));

    // The update item appears only when a version is known and shows that version's text.
    if (state.updateVersion) {
        menu.push_back(MenuItemSpec::separator());
        menu.push_back(item(strings_.format("menu.updateAvailable", {*state.updateVersion}), MenuAction::installUpdate,
                            plainIcon("arrow.down.circle")));
    }

    // Quit always ends the menu, behind its own separator.
    menu.push_back(MenuItemSpec::separator());
    MenuItemSpec quit = item(strings_.text("menu.quit"), MenuAction::quit, plainIcon("power"));
    quit.shortcut = "Ctrl+Q";
    menu.push_back(std::move(quit));
    return out;
}

} // namespace ostrel

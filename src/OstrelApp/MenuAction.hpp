// The status menu's actions. An item carries one (the renderer hands it back
// when chosen, as it is), so a misspelt or unknown action does not compile.
// Used by the menu's builder, its renderer and its router.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ostrel {

enum class MenuAction {
    contextAction,
    setLanguageItem,
    revealSession,
    copyTranscript,
    openTranscriptItem,
    openTranscriptExternalItem,
    reTranscribeItem,
    downloadMissingModelItem,
    reTranscribeEngineItem,
    openLibraryFolder,
    importMedia,
    openSettings,
    openHelp,
    quit,
    promptYes,
    promptNo,
    grantPermissions,
    installUpdate,
    cancelTranscription,
};

inline constexpr std::array allMenuActions = {
    MenuAction::contextAction,      MenuAction::setLanguageItem,
    MenuAction::revealSession,      MenuAction::copyTranscript,
    MenuAction::openTranscriptItem, MenuAction::openTranscriptExternalItem,
    MenuAction::reTranscribeItem,   MenuAction::downloadMissingModelItem,
    MenuAction::reTranscribeEngineItem, MenuAction::openLibraryFolder,
    MenuAction::importMedia,        MenuAction::openSettings,
    MenuAction::openHelp,           MenuAction::quit,
    MenuAction::promptYes,          MenuAction::promptNo,
    MenuAction::grantPermissions,   MenuAction::installUpdate,
    MenuAction::cancelTranscription,
};

// The selector text, for output only (ostrelctl, test traces):
// "contextAction", "setLanguageItem:", ... (those that read the item's
// payload end in a colon).
std::string_view menuActionSelector(MenuAction action);
std::optional<MenuAction> menuActionFromSelector(std::string_view selector);

} // namespace ostrel

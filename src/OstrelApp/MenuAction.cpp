/*
 * Maps each MenuAction to its selector text and back. The reverse lookup walks allMenuActions
 * comparing each action's selector, so it finds only actions listed there and returns nothing for
 * unknown text.
 */
#include "OstrelApp/MenuAction.hpp"

namespace ostrel {

std::string_view menuActionSelector(MenuAction action)
{
    switch (action) {
    case MenuAction::contextAction: return "contextAction";
    case MenuAction::setLanguageItem: return "setLanguageItem:";
    case MenuAction::revealSession: return "revealSession:";
    case MenuAction::copyTranscript: return "copyTranscript:";
    case MenuAction::openTranscriptItem: return "openTranscriptItem:";
    case MenuAction::openTranscriptExternalItem: return "openTranscriptExternalItem:";
    case MenuAction::reTranscribeItem: return "reTranscribeItem:";
    case MenuAction::downloadMissingModelItem: return "downloadMissingModelItem:";
    case MenuAction::reTranscribeEngineItem: return "reTranscribeEngineItem:";
    case MenuAction::openLibraryFolder: return "openLibraryFolder";
    case MenuAction::importMedia: return "importMedia";
    case MenuAction::openSettings: return "openSettings";
    case MenuAction::openHelp: return "openHelp";
    case MenuAction::quit: return "quit";
    case MenuAction::promptYes: return "promptYes";
    case MenuAction::promptNo: return "promptNo";
    case MenuAction::grantPermissions: return "grantPermissions";
    case MenuAction::installUpdate: return "installUpdate";
    case MenuAction::cancelTranscription: return "cancelTranscription";
    }
    // Reached only for a value outside the enumerators, which yields an empty view.
    return {};
}

std::optional<MenuAction> menuActionFromSelector(std::string_view selector)
{
    // Matching is exact: "revealSession:" finds revealSession, but "revealSession" without its
    // colon finds nothing.
    for (const auto action : allMenuActions)
        if (menuActionSelector(action) == selector)
            return action;
    return std::nullopt;
}

} // namespace ostrel

/*
 * Dispatches menu actions to the owner's callbacks. perform() pulls the payload out as text, a
 * folder or a re-transcribe choice as each action needs, skips when the kind does not match or the
 * callback is empty, and hands import to importMedia(), which checks recorded consent before
 * asking the file picker.
 */
#include "OstrelApp/MenuActionRouter.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FilePicker.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"

namespace ostrel {

MenuActionRouter::MenuActionRouter(const MenuCallbacks& callbacks, const AppStrings& strings,
                                   std::function<void()> offerTaken)
    : callbacks_(callbacks)
    , strings_(strings)
    , offerTaken_(std::move(offerTaken))
{
}

void MenuActionRouter::perform(MenuAction action, const MenuPayload& payload)
{
    using Path = MenuCallbacks::Path;
    const auto& c = callbacks_;
    const auto* text = std::get_if<std::string>(&payload);
    const auto* folder = std::get_if<Path>(&payload);
    // call forwards its arguments only to a set callback, so an unset one is a silent no-op.
    auto call = [](const auto& callback, auto&&... args) {
        if (callback)
            callback(args...);
    };
    // Folder actions fire only when the payload holds a path; a text payload drops them.
    auto withFolder = [&](const std::function<void(const Path&)>& callback) {
        if (folder)
            call(callback, *folder);
    };

    switch (action) {
    case MenuAction::contextAction: call(c.onContextAction); return;
    case MenuAction::setLanguageItem:
        if (text)
            call(c.onSetLanguage, *text);
        return;
    case MenuAction::revealSession: withFolder(c.onRevealSession); return;
    case MenuAction::copyTranscript: withFolder(c.onCopyTranscript); return;
    case MenuAction::openTranscriptItem: withFolder(c.onOpenTranscript); return;
    case MenuAction::openTranscriptExternalItem: withFolder(c.onOpenTranscriptExternal); return;
    case MenuAction::reTranscribeItem: withFolder(c.onReTranscribe); return;
    case MenuAction::downloadMissingModelItem: {
        if (!text)
            return;
        const std::string engine = *text; // the payload may belong to the menu about to change
        // The owner learns the offer was taken before the download callback starts.
        if (offerTaken_)
            offerTaken_();
        call(c.onDownloadMissingModel, engine);
        return;
    }
    case MenuAction::reTranscribeEngineItem: {
        const auto* choice = std::get_if<ReTranscribeChoice>(&payload);
        if (!choice)
            return;
        // The choice is copied out before any callback runs, as with the engine text above.
        const ReTranscribeChoice chosen = *choice;
        // An installed engine re-transcribes the folder; otherwise the choice becomes a download
        // of that engine's model and the folder goes unused.
        if (chosen.installed)
            call(c.onReTranscribeEngine, chosen.folder, chosen.engineId);
        else
            call(c.onDownloadMissingModel, chosen.engineId);
        return;
    }
    case MenuAction::openLibraryFolder: call(c.onOpenLibraryFolder); return;
    case MenuAction::importMedia: importMedia(); return;
    case MenuAction::openSettings: call(c.onOpenSettings); return;
    case MenuAction::openHelp: call(c.onOpenHelp); return;
    case MenuAction::quit: call(c.onQuit); return;
    case MenuAction::promptYes: call(c.onPromptYes); return;
    case MenuAction::promptNo: call(c.onPromptNo); return;
    case MenuAction::grantPermissions: call(c.onGrantPermissions); return;
    case MenuAction::installUpdate: call(c.onInstallUpdate); return;
    case MenuAction::cancelTranscription: call(c.onCancelTranscription); return;
    }
}

void MenuActionRouter::importMedia()
{
    // No defaults counts as no consent: the user is sent to onboarding and the picker is never
    // shown.
    if (!defaults_ || !EULAAcceptance::isAccepted(*defaults_)) {
        if (callbacks_.onRequireOnboarding)
            callbacks_.onRequireOnboarding();
        return;
    }
    if (!filePicker_)
        return;
    const auto files = filePicker_->pickMediaFiles(strings_.text("menu.importMedia.prompt"),
                                                   strings_.text("menu.importMedia.message"));
    // A cancelled or empty pick sends nothing.
    if (!files.empty() && callbacks_.onImportMedia)
        callbacks_.onImportMedia(files);
}

} // namespace ostrel

#include "OstrelApp/MenuBarController.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FilePicker.hpp"
#include "OstrelApp/SessionDateFormatter.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

namespace ostrel {

std::string_view menuPromptName(MenuPrompt prompt)
{
    switch (prompt) {
    case MenuPrompt::none: return "none";
    case MenuPrompt::recordCall: return "recordCall";
    case MenuPrompt::stopRecording: return "stopRecording";
    case MenuPrompt::grantPermissions: return "grantPermissions";
    }
    return "none";
}

std::optional<MenuPrompt> menuPromptFromName(std::string_view name)
{
    for (const auto prompt :
         {MenuPrompt::none, MenuPrompt::recordCall, MenuPrompt::stopRecording, MenuPrompt::grantPermissions}) {
        if (menuPromptName(prompt) == name)
            return prompt;
    }
    return std::nullopt;
}

MenuBarController::MenuBarController(const AppStrings& strings, const WallClock& clock, Executor& executor,
                                     std::function<bool()> reduceMotion)
    : strings_(strings)
    , clock_(clock)
    , executor_(executor)
    , reduceMotion_(std::move(reduceMotion))
{
}

MenuBarController::~MenuBarController()
{
    headerTimer_.cancel();
    actionBlinkTimer_.cancel();
}

void MenuBarController::install(TrayPresenter& presenter)
{
    presenter_ = &presenter;
    presenter.install();
    updateDot();
    updateTooltip();
    updateAccessibilityValue();
    menuNeedsUpdate();
}

void MenuBarController::applyStatus(AppStatus status)
{
    status_ = std::move(status);
    updateDot();
    updateTooltip();
    updateAccessibilityValue();
}

void MenuBarController::setStatus(AppStatus status)
{
    applyStatus(std::move(status));
    if (menuIsOpen_)
        refreshOpenMenuForStatus();
    else
        menuChanged();
}

void MenuBarController::setLanguage(std::string language)
{
    language_ = std::move(language);
    updateTooltip();
    menuChanged();
}

// Prompt and recent rows show at the next opening, never in an open menu.
void MenuBarController::setRecent(std::vector<RecentRow> recent)
{
    recent_ = std::move(recent);
    menuChanged();
}

void MenuBarController::setPrompt(MenuPrompt prompt)
{
    prompt_ = prompt;
    menuChanged();
}

void MenuBarController::flashStatusButton()
{
    if (presenter_)
        presenter_->flashButton(0.3);
}

void MenuBarController::setUpdateAvailable(std::optional<std::string> version)
{
    updateVersion_ = std::move(version);
    if (presenter_)
        menuNeedsUpdate();
}

void MenuBarController::setMissingModel(std::optional<std::string> engine)
{
    missingModelEngine_ = std::move(engine);
    if (presenter_)
        menuNeedsUpdate();
}

void MenuBarController::setActiveModel(std::string model)
{
    activeModel_ = std::move(model);
    updateTooltip();
    updateAccessibilityValue();
}

void MenuBarController::updateDot()
{
    // The look is fixed at the assignment: a later change of Reduce Motion
    // alone leaves a running pulse as it is.
    dot_ = DotAppearance::forStatus(status_, reduceMotion_ && reduceMotion_());
    if (presenter_)
        presenter_->showDot(dot_);
}

void MenuBarController::updateTooltip()
{
    if (presenter_)
        presenter_->setTooltip(tooltip());
}

void MenuBarController::updateAccessibilityValue()
{
    if (presenter_)
        presenter_->setAccessibilityValue(accessibilityValue());
}

std::string MenuBarController::statusText() const
{
    using C = AppStatus::Case;
    const auto& s = status_;
    switch (s.kind) {
    case C::recording: {
        // Whole seconds, truncated; a start in the future counts as 0.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - s.startedAt).count();
        const std::int64_t seconds = elapsed < 0 ? 0 : elapsed;
        return strings_.format("menu.status.recording", {seconds / 60, seconds % 60, s.recordingKind});
    }
    case C::transcribing:
        if (s.total > 1)
            return strings_.format("menu.status.transcribing.batch", {s.done, s.total, s.file, s.percent});
        return strings_.format("menu.status.transcribing.single", {s.file, s.percent});
    case C::queued: return strings_.format("menu.status.queued", {s.count});
    case C::error: return strings_.format("menu.status.error", {s.message});
    case C::idle: return strings_.text("menu.status.idle");
    case C::preRoll: return strings_.text("menu.status.detecting");
    case C::windDown: return strings_.text("menu.status.windDown");
    case C::waitingForMemory: return strings_.text("menu.status.waitingForMemory");
    }
    return {};
}

std::string MenuBarController::tooltipStatusText() const
{
    using C = AppStatus::Case;
    const auto& s = status_;
    switch (s.kind) {
    case C::recording: return strings_.format("tooltip.status.recording", {s.recordingKind});
    case C::transcribing: return strings_.format("tooltip.status.transcribing", {s.percent});
    case C::queued: return strings_.format("menu.status.queued", {s.count});
    case C::error: return strings_.text("tooltip.status.error");
    case C::idle: return strings_.text("tooltip.status.idle");
    case C::preRoll: return strings_.text("menu.status.detecting");
    case C::windDown: return strings_.text("menu.status.windDown");
    case C::waitingForMemory: return strings_.text("menu.status.waitingForMemory");
    }
    return {};
}

std::string MenuBarController::languageNameForLabel(const std::string& language) const
{
    if (language == "ru")
        return strings_.text("menu.language.russian");
    if (language == "en")
        return strings_.text("menu.language.english");
    return strings_.text("menu.language.auto.label");
}

std::string MenuBarController::languageLine() const
{
    std::string line = strings_.format("menu.language.label", {languageNameForLabel(language_)});
    if (!activeModel_.empty())
        line += " - " + activeModel_;
    return line;
}

std::string MenuBarController::tooltip() const { return "Ostrel - " + tooltipStatusText() + "\n" + languageLine(); }

std::string MenuBarController::accessibilityValue() const
{
    std::string value = statusText();
    if (!activeModel_.empty())
        value += ", " + activeModel_;
    return value;
}

} // namespace ostrel

// --- The status menu -------------------------------------------------------

namespace ostrel {

namespace {

using namespace std::chrono_literals;
constexpr auto headerTick = 1s;
constexpr auto blinkTick = 600ms;
constexpr double dimAlpha = 0.3;

struct ContextLook {
    const char* symbol;
    std::optional<RGBColor> tint;
};

ContextLook contextLook(const AppStatus& status)
{
    using C = AppStatus::Case;
    const auto& palette = Palette::shared();
    switch (status.kind) {
    case C::idle:
    case C::preRoll:
    case C::error:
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

bool blinks(const AppStatus& status)
{
    return status.kind == AppStatus::Case::recording || status.kind == AppStatus::Case::preRoll;
}

MenuItemSpec item(std::string title, std::string action, std::optional<MenuIcon> icon = std::nullopt,
                  MenuPayload payload = {})
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.action = std::move(action);
    spec.icon = std::move(icon);
    spec.payload = std::move(payload);
    return spec;
}

MenuItemSpec disabled(std::string title)
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.enabled = false;
    return spec;
}

} // namespace

MenuIcon MenuBarController::symbolImage(const std::string& symbol, std::optional<RGBColor> tint, double alpha)
{
    // A template follows the menu's text colour; its alpha means nothing.
    return MenuIcon {symbol, tint, tint ? alpha : 1.0};
}

std::string MenuBarController::contextActionTitle() const
{
    using C = AppStatus::Case;
    switch (status_.kind) {
    case C::recording:
    case C::windDown:
        return strings_.text("menu.action.stop");
    case C::transcribing:
    case C::queued:
    case C::waitingForMemory:
        return strings_.text("menu.action.cancelTranscription");
    case C::error:
    case C::idle:
        return strings_.text("menu.action.start");
    case C::preRoll:
        return strings_.text("menu.action.recordThisCall");
    }
    return strings_.text("menu.action.start");
}

std::string MenuBarController::headerTitle() const { return strings_.format("menu.header", {statusText()}); }

std::string MenuBarController::recentRowTitle(const RecentRow& row, const SessionDateFormatter& dates) const
{
    std::string title = row.viewed ? "  " : "\u2022 ";
    title += dates.format(row.date);
    title += " - " + row.kind + " - ";
    title += strings_.format("menu.recent.minutesAbbrev", {row.durationMinutes});
    if (row.pending)
        title += " - " + strings_.text("menu.recent.pending");
    else if (row.speakers)
        title += strings_.format("menu.recent.speakersSuffix", {*row.speakers});
    return title;
}

std::vector<MenuItemSpec> MenuBarController::recentSubmenu(const Path& folder) const
{
    std::vector<MenuItemSpec> items;
    items.push_back(item(strings_.text("menu.recent.openTranscript"), "openTranscriptItem:", std::nullopt, folder));
    items.push_back(
        item(strings_.text("menu.recent.openTranscriptExternal"), "openTranscriptExternalItem:", std::nullopt, folder));
    items.push_back(item(strings_.text("menu.recent.copyTranscript"), "copyTranscript:", std::nullopt, folder));
    items.push_back(item(strings_.text("common.revealInFinder"), "revealSession:", std::nullopt, folder));
    items.push_back(MenuItemSpec::separator());
    if (language_ == "ru") {
        MenuItemSpec engines = item(strings_.text("menu.recent.reTranscribe"), "");
        const Path root = modelsRoot_ ? *modelsRoot_ : ModelCatalog::modelsRoot();
        for (const auto engine : {EngineKind::gigaam, EngineKind::whisper}) {
            const bool installed = ModelCatalog::isPresent(engine, root);
            const std::string name(EngineKinds::shortDisplayName(engine));
            engines.children.push_back(
                item(installed ? name : strings_.format("menu.reTranscribe.notInstalled", {name}),
                     "reTranscribeEngineItem:", std::nullopt,
                     ReTranscribeChoice {folder, std::string(EngineKinds::rawValue(engine)), installed}));
        }
        items.push_back(std::move(engines));
    } else {
        items.push_back(item(strings_.text("menu.recent.reTranscribe"), "reTranscribeItem:", std::nullopt, folder));
    }
    return items;
}

const std::vector<MenuItemSpec>& MenuBarController::menuNeedsUpdate()
{
    const auto& palette = Palette::shared();
    std::vector<MenuItemSpec> menu;

    menu.push_back(disabled(headerTitle()));
    hasHeader_ = true;

    if (missingModelEngine_) {
        if (const auto engine = EngineKinds::fromRawValue(*missingModelEngine_)) {
            menu.push_back(item(
                strings_.format("menu.downloadMissingModel", {std::string(EngineKinds::shortDisplayName(*engine))}),
                "downloadMissingModelItem:", symbolImage("arrow.down.circle", std::nullopt, 1.0),
                *missingModelEngine_));
        }
    }

    contextIndex_.reset();
    actionFullImage_.reset();
    actionDimImage_.reset();

    switch (prompt_) {
    case MenuPrompt::none: {
        menu.push_back(MenuItemSpec::separator());
        const auto look = contextLook(status_);
        menu.push_back(item(contextActionTitle(), "contextAction", symbolImage(look.symbol, look.tint, 1.0)));
        contextIndex_ = menu.size() - 1;
        if (blinks(status_) && look.tint) {
            actionFullImage_ = symbolImage(look.symbol, look.tint, 1.0);
            actionDimImage_ = symbolImage(look.symbol, look.tint, dimAlpha);
        }
        break;
    }
    case MenuPrompt::recordCall:
    case MenuPrompt::stopRecording: {
        const bool record = prompt_ == MenuPrompt::recordCall;
        menu.push_back(disabled(strings_.text(record ? "menu.prompt.recordThisCall" : "menu.prompt.stopRecording")));
        menu.push_back(item(strings_.text("menu.prompt.yes"), "promptYes",
                            symbolImage("record.circle", record ? palette.cobalt : palette.red, 1.0)));
        menu.push_back(item(strings_.text("menu.prompt.no"), "promptNo", symbolImage("xmark", std::nullopt, 1.0)));
        break;
    }
    case MenuPrompt::grantPermissions:
        menu.push_back(item(strings_.text("menu.grantPermissions"), "grantPermissions",
                            symbolImage("lock.shield", std::nullopt, 1.0)));
        break;
    }

    menu.push_back(MenuItemSpec::separator());
    MenuItemSpec language = item(strings_.format("menu.language.label", {languageNameForLabel(language_)}), "");
    for (const auto& [code, key] :
         {std::pair{"ru", "menu.language.russian"}, std::pair{"en", "menu.language.english"},
          std::pair{"auto", "menu.language.auto"}}) {
        MenuItemSpec choice = item(strings_.text(key), "setLanguageItem:", std::nullopt, std::string(code));
        choice.checked = language_ == code;
        language.children.push_back(std::move(choice));
    }
    menu.push_back(std::move(language));

    if (!recent_.empty()) {
        menu.push_back(MenuItemSpec::separator());
        menu.push_back(disabled(strings_.text("menu.recent.header")));
        const SessionDateFormatter dates("dd.MM.yyyy HH:mm");
        const std::size_t count = std::min<std::size_t>(recent_.size(), 10);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& row = recent_[i];
            MenuItemSpec rowItem = item(recentRowTitle(row, dates), "openTranscriptItem:", std::nullopt, row.folderURL);
            rowItem.children = recentSubmenu(row.folderURL);
            menu.push_back(std::move(rowItem));
        }
    }

    menu.push_back(MenuItemSpec::separator());
    menu.push_back(item(strings_.text("menu.importMedia"), "importMedia",
                        symbolImage("square.and.arrow.down", std::nullopt, 1.0)));
    menu.push_back(
        item(strings_.text("menu.openFolder"), "openLibraryFolder", symbolImage("folder", std::nullopt, 1.0)));
    MenuItemSpec settings
        = item(strings_.text("menu.settings"), "openSettings", symbolImage("gearshape", std::nullopt, 1.0));
    settings.shortcut = "Ctrl+,";
    menu.push_back(std::move(settings));
    menu.push_back(item(strings_.text("menu.help"), "openHelp", symbolImage("questionmark.circle", std::nullopt, 1.0)));

    if (updateVersion_) {
        menu.push_back(MenuItemSpec::separator());
        menu.push_back(item(strings_.format("menu.updateAvailable", {*updateVersion_}), "installUpdate",
                            symbolImage("arrow.down.circle", std::nullopt, 1.0)));
    }

    menu.push_back(MenuItemSpec::separator());
    MenuItemSpec quit = item(strings_.text("menu.quit"), "quit", symbolImage("power", std::nullopt, 1.0));
    quit.shortcut = "Ctrl+Q";
    menu.push_back(std::move(quit));

    menu_ = std::move(menu);
    if (presenter_)
        presenter_->setMenu(menu_);
    return menu_;
}

void MenuBarController::menuChanged()
{
    if (!menuIsOpen_ && presenter_)
        menuNeedsUpdate();
}

void MenuBarController::menuWillOpen()
{
    // Shown once: the header built for this opening keeps the error text
    // until the next tick. Done before the menu counts as open, so the
    // header is not refreshed at once.
    if (status_.kind == AppStatus::Case::error)
        applyStatus(AppStatus::idle());
    menuIsOpen_ = true;
    headerTimer_.cancel();
    scheduleHeaderTick();
    startActionBlink();
}

void MenuBarController::menuDidClose()
{
    menuIsOpen_ = false;
    headerTimer_.cancel();
    headerTimer_ = {};
    stopActionBlink();
    // What changed while it was open (prompt, recent rows) shows in the closed
    // menu.
    menuChanged();
}

void MenuBarController::scheduleHeaderTick()
{
    headerTimer_ = executor_.postAfter(headerTick, [this] {
        if (!menuIsOpen_)
            return;
        if (hasHeader_)
            setHeaderTitle(headerTitle());
        scheduleHeaderTick();
    });
}

void MenuBarController::startActionBlink()
{
    actionBlinkTimer_.cancel();
    actionBlinkTimer_ = {};
    if (!contextIndex_ || !actionDimImage_ || (reduceMotion_ && reduceMotion_()))
        return;
    actionBlinkDimmed_ = false;
    scheduleBlinkTick();
}

void MenuBarController::scheduleBlinkTick()
{
    actionBlinkTimer_ = executor_.postAfter(blinkTick, [this] {
        if (!contextIndex_)
            return;
        actionBlinkDimmed_ = !actionBlinkDimmed_;
        showContextImage(actionBlinkDimmed_ ? actionDimImage_ : actionFullImage_);
        scheduleBlinkTick();
    });
}

void MenuBarController::stopActionBlink()
{
    actionBlinkTimer_.cancel();
    actionBlinkTimer_ = {};
    // The phase ends with the blink: a later blink starts from the full image.
    actionBlinkDimmed_ = false;
    if (actionFullImage_ && contextIndex_)
        showContextImage(actionFullImage_);
}

void MenuBarController::refreshOpenMenuForStatus()
{
    if (hasHeader_)
        setHeaderTitle(headerTitle());
    if (prompt_ != MenuPrompt::none || !contextIndex_)
        return;
    setContextTitle(contextActionTitle());
    const auto look = contextLook(status_);
    if (blinks(status_) && look.tint) {
        actionFullImage_ = symbolImage(look.symbol, look.tint, 1.0);
        actionDimImage_ = symbolImage(look.symbol, look.tint, dimAlpha);
        if (!actionBlinkTimer_)
            startActionBlink();
        showContextImage(actionBlinkDimmed_ ? actionDimImage_ : actionFullImage_);
    } else {
        actionFullImage_ = symbolImage(look.symbol, look.tint, 1.0);
        actionDimImage_.reset();
        stopActionBlink(); // shows the full image
    }
}

MenuItemSpec* MenuBarController::contextItem()
{
    if (!contextIndex_ || *contextIndex_ >= menu_.size())
        return nullptr;
    return &menu_[*contextIndex_];
}

void MenuBarController::setHeaderTitle(const std::string& title)
{
    if (menu_.empty())
        return;
    menu_.front().title = title;
    if (presenter_)
        presenter_->updateHeaderItem(title);
}

// The presenter hears of it with the image that follows.
void MenuBarController::setContextTitle(const std::string& title)
{
    if (auto* context = contextItem())
        context->title = title;
}

void MenuBarController::showContextImage(const std::optional<MenuIcon>& icon)
{
    if (auto* context = contextItem()) {
        context->icon = icon;
        if (presenter_)
            presenter_->updateContextItem(context->title, context->icon);
    }
}

void MenuBarController::performAction(std::string_view action, const MenuPayload& payload)
{
    const auto* text = std::get_if<std::string>(&payload);
    const auto* folder = std::get_if<Path>(&payload);
    auto call = [](const auto& callback, auto&&... args) {
        if (callback)
            callback(args...);
    };
    auto withFolder = [&](const std::function<void(const Path&)>& callback) {
        if (folder)
            call(callback, *folder);
    };

    if (action == "contextAction")
        call(onContextAction);
    else if (action == "setLanguageItem:") {
        if (text)
            call(onSetLanguage, *text);
    } else if (action == "revealSession:")
        withFolder(onRevealSession);
    else if (action == "copyTranscript:")
        withFolder(onCopyTranscript);
    else if (action == "openTranscriptItem:")
        withFolder(onOpenTranscript);
    else if (action == "openTranscriptExternalItem:")
        withFolder(onOpenTranscriptExternal);
    else if (action == "reTranscribeItem:")
        withFolder(onReTranscribe);
    else if (action == "downloadMissingModelItem:") {
        if (!text)
            return;
        const std::string engine = *text; // the payload may belong to the menu about to change
        missingModelEngine_.reset(); // no rebuild: the next opening drops the offer
        call(onDownloadMissingModel, engine);
    } else if (action == "reTranscribeEngineItem:") {
        const auto* choice = std::get_if<ReTranscribeChoice>(&payload);
        if (!choice)
            return;
        const ReTranscribeChoice chosen = *choice;
        if (chosen.installed)
            call(onReTranscribeEngine, chosen.folder, chosen.engineId);
        else
            call(onDownloadMissingModel, chosen.engineId);
    } else if (action == "openLibraryFolder")
        call(onOpenLibraryFolder);
    else if (action == "importMedia")
        importMedia();
    else if (action == "openSettings")
        call(onOpenSettings);
    else if (action == "openHelp")
        call(onOpenHelp);
    else if (action == "quit")
        call(onQuit);
    else if (action == "promptYes")
        call(onPromptYes);
    else if (action == "promptNo")
        call(onPromptNo);
    else if (action == "grantPermissions")
        call(onGrantPermissions);
    else if (action == "installUpdate")
        call(onInstallUpdate);
}

void MenuBarController::importMedia()
{
    if (!defaults_ || !EULAAcceptance::isAccepted(*defaults_)) {
        if (onRequireOnboarding)
            onRequireOnboarding();
        return;
    }
    if (!filePicker_)
        return;
    const auto files = filePicker_->pickMediaFiles(strings_.text("menu.importMedia.prompt"),
                                                   strings_.text("menu.importMedia.message"));
    if (!files.empty() && onImportMedia)
        onImportMedia(files);
}

} // namespace ostrel

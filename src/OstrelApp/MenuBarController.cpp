#include "OstrelApp/MenuBarController.hpp"

#include "OstrelApp/StatusTexts.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"

namespace ostrel {

MenuBarController::MenuBarController(const AppStrings& strings, const WallClock& clock, Executor& executor,
                                     std::function<bool()> reduceMotion)
    : strings_(strings)
    , clock_(clock)
    , builder_(strings)
    , status_(state_, strings, clock, executor, std::move(reduceMotion))
    , router_(*this, strings, [this] { state_.missingModelEngine.reset(); }) // no rebuild: the next opening drops it
{
}

void MenuBarController::install(TrayPresenter& presenter)
{
    status_.attach(presenter);
    status_.updateDot();
    status_.updateTooltip();
    status_.updateAccessibilityValue();
    menuNeedsUpdate();
}

void MenuBarController::applyStatus(AppStatus status)
{
    state_.status = std::move(status);
    status_.updateDot();
    status_.updateTooltip();
    status_.updateAccessibilityValue();
}

void MenuBarController::setStatus(AppStatus status)
{
    applyStatus(std::move(status));
    if (opening_)
        return;
    if (status_.isOpen())
        status_.refreshForStatus();
    else
        menuChanged();
}

void MenuBarController::setLanguage(std::string language)
{
    state_.language = std::move(language);
    status_.updateTooltip();
    menuChanged();
}

// Prompt and recent rows show at the next opening, never in an open menu.
void MenuBarController::setRecent(std::vector<RecentRow> recent)
{
    state_.recent = std::move(recent);
    menuChanged();
}

void MenuBarController::setPrompt(MenuPrompt prompt)
{
    state_.prompt = prompt;
    menuChanged();
}

void MenuBarController::setUpdateAvailable(std::optional<std::string> version)
{
    state_.updateVersion = std::move(version);
    if (status_.attached())
        menuNeedsUpdate();
}

void MenuBarController::setMissingModel(std::optional<std::string> engine)
{
    state_.missingModelEngine = std::move(engine);
    if (status_.attached())
        menuNeedsUpdate();
}

void MenuBarController::setActiveModel(std::string model)
{
    state_.activeModel = std::move(model);
    status_.updateTooltip();
    status_.updateAccessibilityValue();
}

void MenuBarController::setModelsRoot(std::optional<Path> root)
{
    modelsRoot_ = std::move(root);
    refreshModelPacks();
}

void MenuBarController::refreshModelPacks()
{
    const Path root = modelsRoot_ ? *modelsRoot_ : ModelCatalog::modelsRoot();
    state_.packs = {.gigaam = ModelCatalog::isPresent(EngineKind::gigaam, root),
                    .whisper = ModelCatalog::isPresent(EngineKind::whisper, root)};
    packsLooked_ = true;
}

const std::vector<MenuItemSpec>& MenuBarController::menuNeedsUpdate()
{
    if (!packsLooked_)
        refreshModelPacks();
    if (sessionWork)
        for (RecentRow& row : state_.recent)
            row.work = row.pending ? sessionWork(row.folder) : SessionWork::transcribing;
    status_.showMenu(builder_.build(state_, clock_.now()));
    return status_.menu();
}

void MenuBarController::menuChanged()
{
    if (!status_.isOpen() && status_.attached())
        menuNeedsUpdate();
}

void MenuBarController::menuWillOpen()
{
    // Shown once: the header built for this opening keeps the error text
    // until the next tick. Done before the menu counts as open, so the
    // header is not refreshed at once.
    const AppStatus shown = state_.status;
    if (onMenuOpening) {
        opening_ = true;
        onMenuOpening();
        opening_ = false;
    } else if (state_.status.kind == AppStatus::Case::error) {
        applyStatus(AppStatus::idle());
    }
    // Every item of the menu being opened offers what the status now offers
    // (a context item built for the error would do what the new status
    // says, under the old title); only the header keeps the seen text.
    if (!(state_.status == shown) && status_.attached()) {
        if (!packsLooked_)
            refreshModelPacks();
        StatusMenu menu = builder_.build(state_, clock_.now());
        if (!menu.items.empty())
            menu.items.front().title = StatusTexts::headerTitle(strings_, shown, clock_.now());
        status_.showMenu(std::move(menu));
    }
    status_.opened();
}

void MenuBarController::menuDidClose()
{
    status_.closed();
    // What changed while it was open (prompt, recent rows) shows in the closed
    // menu.
    menuChanged();
}

std::string MenuBarController::statusText() const
{
    return StatusTexts::statusText(strings_, state_.status, clock_.now());
}

std::string MenuBarController::tooltipStatusText() const { return StatusTexts::tooltipStatusText(strings_, state_.status); }

std::string MenuBarController::languageNameForLabel(const std::string& language) const
{
    return StatusTexts::languageNameForLabel(strings_, language);
}

std::string MenuBarController::languageLine() const { return StatusTexts::languageLine(strings_, state_); }

std::string MenuBarController::tooltip() const { return StatusTexts::tooltip(strings_, state_); }

std::string MenuBarController::accessibilityValue() const
{
    return StatusTexts::accessibilityValue(strings_, state_, clock_.now());
}

} // namespace ostrel

#include "OstrelApp/MenuBarController.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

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

MenuBarController::MenuBarController(const AppStrings& strings, const WallClock& clock, std::function<bool()> reduceMotion)
    : strings_(strings)
    , clock_(clock)
    , reduceMotion_(std::move(reduceMotion))
{
}

void MenuBarController::install(TrayPresenter& presenter)
{
    presenter_ = &presenter;
    presenter.install();
    updateDot();
    updateTooltip();
    updateAccessibilityValue();
}

void MenuBarController::setStatus(AppStatus status)
{
    status_ = std::move(status);
    updateDot();
    updateTooltip();
    updateAccessibilityValue();
    if (menuIsOpen_ && onRefreshOpenMenuForStatus)
        onRefreshOpenMenuForStatus();
}

void MenuBarController::setLanguage(std::string language)
{
    language_ = std::move(language);
    updateTooltip();
}

void MenuBarController::setRecent(std::vector<RecentRow> recent) { recent_ = std::move(recent); }

void MenuBarController::setPrompt(MenuPrompt prompt) { prompt_ = prompt; }

void MenuBarController::setUpdateAvailable(std::optional<std::string> version)
{
    updateVersion_ = std::move(version);
    if (menuIsOpen_ && presenter_ && onMenuNeedsUpdate)
        onMenuNeedsUpdate();
}

void MenuBarController::setMissingModel(std::optional<std::string> engine)
{
    missingModelEngine_ = std::move(engine);
    if (menuIsOpen_ && presenter_ && onMenuNeedsUpdate)
        onMenuNeedsUpdate();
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

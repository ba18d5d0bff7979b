/*
 * Turns an AppStatus or MenuState into display text through AppStrings keys. statusText gives the
 * full line used by the menu header and the accessibility value. tooltipStatusText is a shorter
 * form that needs no time, because it leaves out a recording's elapsed time. The other functions
 * join these pieces with fixed separators.
 */
#include "OstrelApp/StatusTexts.hpp"

#include "OstrelApp/AppStrings.hpp"

namespace ostrel::StatusTexts {

std::string statusText(const AppStrings& strings, const AppStatus& s, TimePoint now)
{
    using C = AppStatus::Case;
    switch (s.kind) {
    case C::recording: {
        // Whole seconds, truncated; a start in the future counts as 0.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - s.startedAt).count();
        const std::int64_t seconds = elapsed < 0 ? 0 : elapsed;
        return strings.format("menu.status.recording", {seconds / 60, seconds % 60, s.recordingKind});
    }
    case C::transcribing:
        // A total of 0 or 1 uses the single-file text without done and total.
        if (s.total > 1)
            return strings.format("menu.status.transcribing.batch", {s.done, s.total, s.file, s.percent});
        return strings.format("menu.status.transcribing.single", {s.file, s.percent});
    case C::queued: return strings.format("menu.status.queued", {s.count});
    case C::error: return strings.format("menu.status.error", {s.message});
    case C::idle: return strings.text("menu.status.idle");
    case C::preRoll: return strings.text("menu.status.detecting");
    case C::windDown: return strings.text("menu.status.windDown");
    case C::waitingForMemory: return strings.text("menu.status.waitingForMemory");
    case C::waitingForService: return strings.format("menu.status.waitingForService", {s.count});
    }
    // Reached only for a kind outside the listed cases.
    return {};
}

std::string tooltipStatusText(const AppStrings& strings, const AppStatus& s)
{
    using C = AppStatus::Case;
    switch (s.kind) {
    // Recording, transcribing, error and idle have tooltip texts of their own; the other cases
    // reuse the menu's keys.
    case C::recording: return strings.format("tooltip.status.recording", {s.recordingKind});
    case C::transcribing: return strings.format("tooltip.status.transcribing", {s.percent});
    case C::queued: return strings.format("menu.status.queued", {s.count});
    case C::error: return strings.text("tooltip.status.error");
    case C::idle: return strings.text("tooltip.status.idle");
    case C::preRoll: return strings.text("menu.status.detecting");
    case C::windDown: return strings.text("menu.status.windDown");
    case C::waitingForMemory: return strings.text("menu.status.waitingForMemory");
    case C::waitingForService: return strings.format("menu.status.waitingForService", {s.count});
    }
    return {};
}

std::string languageNameForLabel(const AppStrings& strings, const std::string& language)
{
    if (language == "ru")
        return strings.text("menu.language.russian");
    if (language == "en")
        return strings.text("menu.language.english");
    // Anything else, "auto" or an empty text included, gets the automatic label.
    return strings.text("menu.language.auto.label");
}

std::string languageLine(const AppStrings& strings, const MenuState& state)
{
    std::string line = strings.format("menu.language.label", {languageNameForLabel(strings, state.language)});
    // With an empty active model the line ends at the language name.
    if (!state.activeModel.empty())
        line += " - " + state.activeModel;
    return line;
}

std::string tooltip(const AppStrings& strings, const MenuState& state)
{
    // The "Ostrel - " prefix is fixed text, not looked up, and the newline puts the language line
    // on a second line.
    return "Ostrel - " + tooltipStatusText(strings, state.status) + "\n" + languageLine(strings, state);
}

std::string accessibilityValue(const AppStrings& strings, const MenuState& state, TimePoint now)
{
    std::string value = statusText(strings, state.status, now);
    // Example: an active model "X" makes the value the status text followed by ", X".
    if (!state.activeModel.empty())
        value += ", " + state.activeModel;
    return value;
}

std::string headerTitle(const AppStrings& strings, const AppStatus& status, TimePoint now)
{
    return strings.format("menu.header", {statusText(strings, status, now)});
}

} // namespace ostrel::StatusTexts

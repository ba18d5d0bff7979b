// The texts that describe the status: the one-line status (menu header,
// accessibility value), the tooltip's shorter one, the language line. Pure
// functions of the menu's state and the time, shared by the menu's builder
// and the status presenter.
#pragma once

#include "OstrelApp/MenuState.hpp"

#include <chrono>
#include <string>

namespace ostrel {

class AppStrings;

namespace StatusTexts {

using TimePoint = std::chrono::system_clock::time_point;

// A recording's elapsed time is counted to `now`.
std::string statusText(const AppStrings& strings, const AppStatus& status, TimePoint now);
std::string tooltipStatusText(const AppStrings& strings, const AppStatus& status);
// "ru" and "en" by name, anything else as automatic.
std::string languageNameForLabel(const AppStrings& strings, const std::string& language);
// "menu.language.label" with the language's name, then " - " and the active model.
std::string languageLine(const AppStrings& strings, const MenuState& state);
// "Ostrel - " + tooltip status text + "\n" + language line.
std::string tooltip(const AppStrings& strings, const MenuState& state);
// The status text, then ", " and the active model.
std::string accessibilityValue(const AppStrings& strings, const MenuState& state, TimePoint now);
// "menu.header" with the status text.
std::string headerTitle(const AppStrings& strings, const AppStatus& status, TimePoint now);

} // namespace StatusTexts
} // namespace ostrel

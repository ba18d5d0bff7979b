// The application's strings as the views show them: one way from a string
// key of AppStrings to a QString, for every window.
#pragma once

#include <QString>

#include <string_view>

namespace ostrel {

// The text `key` names, in the language of the bundle AppStrings has loaded.
QString uiText(std::string_view key);

} // namespace ostrel

// The state flags as the "app ..." commands read them, shared by the files
// that register those commands.
#pragma once

#include "Command.hpp"

#include "OstrelApp/AppStateFlags.hpp"
#include "OstrelApp/AppStrings.hpp"

#include <chrono>

namespace ostrel {
class MenuBarController;
}

namespace ostrelctl {

// Wrong values become UsageError.
ostrel::AppStateFlags readAppFlags(Args& args);
ostrel::AppStrings appStringsFor(const ostrel::AppStateFlags& flags);
// Language, active model, prompt, missing model, update and status (idle
// when absent), in that order; a recording's time counts back from now.
void applyAppFlags(ostrel::MenuBarController& controller, const ostrel::AppStateFlags& flags,
                   std::chrono::system_clock::time_point now);

} // namespace ostrelctl

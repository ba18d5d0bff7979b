// The Qt form of the language choice's alert: a modal box with the message
// key's text, the informative key's text and one button per button key in
// order, brought to the front before it runs.
#pragma once

#include "OstrelApp/Coordinator/LanguageChoice.hpp"

#include <memory>

class QMessageBox;

namespace ostrel {

class AppStrings;

namespace LanguageAlertBox {

// The box, not shown (tests read it).
std::unique_ptr<QMessageBox> make(const LanguageAlert& alert, const AppStrings& strings);
// Shows it with the shared strings; answers the index of the chosen button
// (-1 when it was closed without one).
int run(const LanguageAlert& alert);

} // namespace LanguageAlertBox
} // namespace ostrel

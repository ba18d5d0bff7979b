// The Qt form of the update controller's alert seam: a modal message box with
// the alert's title and text and one "alert.done" button, critical when the
// alert says so. The application is brought to the front before it runs.
#pragma once

#include "OstrelApp/Updater/UpdateController.hpp"

#include <memory>

class QMessageBox;

namespace ostrel {

namespace UpdateAlertBox {

// The box, not shown (tests read it).
std::unique_ptr<QMessageBox> make(const UpdateAlert& alert);
// Shows it modally; returns once dismissed.
void run(const UpdateAlert& alert);

} // namespace UpdateAlertBox
} // namespace ostrel

// The Qt form of the library folder change's alerts: a modal warning box with
// the title key's and the informative key's texts filled with the alert's
// arguments, and one button (the alert's key, "alert.done" unless it names
// another), brought to the front before it runs.
#pragma once

#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"

#include <memory>

class QMessageBox;

namespace ostrel {

class AppStrings;

namespace LibraryAlertBox {

// The box, not shown (tests read it).
std::unique_ptr<QMessageBox> make(const LibraryAlert& alert, const AppStrings& strings);
// Shows it with the shared strings; returns once dismissed.
void run(const LibraryAlert& alert);

} // namespace LibraryAlertBox
} // namespace ostrel

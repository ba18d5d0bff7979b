// The Qt form of the import's duplicate question. Modal; the application is
// brought to the front first.
#pragma once

#include "OstrelApp/Import/DropHandler.hpp"

#include <memory>
#include <string>

class QMessageBox;

namespace ostrel::ImportAlertBox {

// The duplicate box, not shown (tests read it): three buttons in the order
// open existing, add as new, cancel.
std::unique_ptr<QMessageBox> makeDuplicate(const std::string& filename);
// The first button opens the existing session, the second adds a new one,
// anything else cancels.
DropHandler::DuplicateChoice choiceFor(const QMessageBox& box);
DropHandler::DuplicateChoice askDuplicate(const std::string& filename);

} // namespace ostrel::ImportAlertBox

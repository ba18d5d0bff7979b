/*
 * Answers the coordinator's alerts with modal boxes; a plain alert is sent through the update
 * alert box with its title and message keys copied into strings.
 */
#include "ProgramAlerts.hpp"

#include "OstrelApp/Coordinator/Views/LanguageAlertBox.hpp"
#include "OstrelApp/Coordinator/Views/LibraryAlertBox.hpp"
#include "OstrelApp/Updater/Views/UpdateAlertBox.hpp"

namespace ostrel {

// Re-transcription problems and the library-busy import: one "alert.done".
void ProgramAlerts::presentAlert(std::string_view titleKey, std::string_view messageKey)
{
    UpdateAlertBox::run({std::string(titleKey), std::string(messageKey)});
}

void ProgramAlerts::presentLibraryAlert(const LibraryAlert& alert) { LibraryAlertBox::run(alert); }

int ProgramAlerts::runLanguageAlert(const LanguageAlert& alert) { return LanguageAlertBox::run(alert); }

} // namespace ostrel

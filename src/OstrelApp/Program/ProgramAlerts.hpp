// The program's modal alerts for the coordinator.
#pragma once

#include "OstrelApp/Coordinator/AppAlerts.hpp"

#include <string_view>

namespace ostrel {

// Modal Qt boxes with the shared strings.
class ProgramAlerts final : public AppAlerts {
public:
    void presentAlert(std::string_view titleKey, std::string_view messageKey) override;
    void presentLibraryAlert(const LibraryAlert& alert) override;
    int runLanguageAlert(const LanguageAlert& alert) override;
};

} // namespace ostrel

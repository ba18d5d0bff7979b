// The coordinator's modal alerts; given at its construction.
#pragma once

#include "OstrelApp/Coordinator/LanguageChoice.hpp"
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"

#include <string_view>

namespace ostrel {

// The modal alerts, by string keys.
class AppAlerts {
public:
    virtual ~AppAlerts() = default;
    // One "alert.done" button.
    virtual void presentAlert(std::string_view titleKey, std::string_view messageKey) = 0;
    // The library folder change's warnings, with the informative text's arguments.
    virtual void presentLibraryAlert(const LibraryAlert& alert) = 0;
    // The language choice's question; the index of the chosen button.
    virtual int runLanguageAlert(const LanguageAlert& alert) = 0;
};

} // namespace ostrel

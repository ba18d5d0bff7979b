// Loading and saving the whole settings record. The application loads afresh
// whenever it needs a value and saves the whole record after a change; the
// service only loads.
#pragma once

#include "OstrelCore/Settings/OstrelSettings.hpp"

namespace ostrel {

class SettingsStoring {
public:
    virtual ~SettingsStoring() = default;
    // Never fails: anything unreadable loads as OstrelSettings::defaults().
    virtual OstrelSettings load() = 0;
    // Throws when the record cannot be stored (std::invalid_argument for a
    // text that is not UTF-8, another exception for a failed write); the
    // stored one stays.
    virtual void save(const OstrelSettings& settings) = 0;
};

} // namespace ostrel

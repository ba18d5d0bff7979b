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
    // Never fails and reports nothing.
    // Throws when the record cannot be stored; the stored one stays.
    virtual void save(const OstrelSettings& settings) = 0;
};

} // namespace ostrel

/*
 * Provides the settings model's single write path: each write loads the stored record, applies one
 * change, saves, and calls onSaved only when saving succeeded.
 */
#include "OstrelApp/Settings/SettingsModel.hpp"

#include "OstrelApp/SystemLog.hpp"

#include <exception>

namespace ostrel {

SettingsModel::SettingsModel(SettingsStoring& store) : store_(store), settings_(store.load()) {}

bool SettingsModel::write(const std::function<void(OstrelSettings&)>& apply)
{
    OstrelSettings stored = store_.load();
    apply(stored);
    try {
        store_.save(stored);
    } catch (const std::exception& e) {
        SystemLog::write(std::string("Ostrel: settings not saved: ") + e.what());
        return false;
    }
    if (onSaved)
        onSaved();
    return true;
}

} // namespace ostrel

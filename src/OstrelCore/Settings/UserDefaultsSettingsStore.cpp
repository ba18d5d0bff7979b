#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <stdexcept>

namespace ostrel {

UserDefaultsSettingsStore::UserDefaultsSettingsStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults))
{
}

OstrelSettings UserDefaultsSettingsStore::load()
{
    // A text (or any other kind) under the key means "defaults", even if it holds JSON.
    const auto bytes = defaults_->data(key);
    if (!bytes)
        return OstrelSettings::defaults();
    return OstrelSettings::fromJSON(*bytes).value_or(OstrelSettings::defaults());
}

void UserDefaultsSettingsStore::save(const OstrelSettings& settings)
{
    std::string encoded;
    try {
        encoded = settings.toJSON();
    } catch (const std::exception& e) {
        // A text that is not UTF-8 (a folder path in another encoding): the
        // caller must not act as if it were kept.
        ostrelLog(std::string("settings: not saved, a value is not UTF-8 text: ") + e.what());
        throw std::invalid_argument(std::string("the settings hold text that is not UTF-8: ") + e.what());
    }
    if (const auto old = defaults_->object(key)) {
        const bool readable = old->is_binary() && OstrelSettings::fromJSON(*defaults_->data(key));
        if (!readable) {
            defaults_->set(unreadableKey, *old);
            ostrelLog("settings: the stored settings could not be read; kept them under "
                      + std::string(unreadableKey) + " before saving");
        }
    }
    defaults_->setData(key, encoded);
}

} // namespace ostrel

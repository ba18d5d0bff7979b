// The settings record as one data value (its compact JSON bytes) under
// "com.vendrix.Ostrel.settings" in the user defaults both programs share.
#pragma once

#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <memory>

namespace ostrel {

class UserDefaultsSettingsStore final : public SettingsStoring {
public:
    static constexpr std::string_view key = "com.vendrix.Ostrel.settings";
    // Where save() keeps a stored value it is about to replace but could not
    // read, so a newer version's record is never lost without a trace.
    static constexpr std::string_view unreadableKey = "com.vendrix.Ostrel.settings.unreadable";

    explicit UserDefaultsSettingsStore(std::shared_ptr<UserDefaults> defaults);

    // Defaults when nothing is stored, the value is not data, or it does not decode.
    OstrelSettings load() override;
    void save(const OstrelSettings& settings) override;

private:
    std::shared_ptr<UserDefaults> defaults_;
};

} // namespace ostrel

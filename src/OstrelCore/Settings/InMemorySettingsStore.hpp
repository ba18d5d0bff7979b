// A settings store that keeps the record in memory only (tests and tools).
#pragma once

#include "OstrelCore/Settings/SettingsStoring.hpp"

#include <optional>

namespace ostrel {

class InMemorySettingsStore final : public SettingsStoring {
public:
    // Defaults until the first save.
    OstrelSettings load() override { return value.value_or(OstrelSettings::defaults()); }
    void save(const OstrelSettings& settings) override { value = settings; }

    std::optional<OstrelSettings> value;
};

} // namespace ostrel

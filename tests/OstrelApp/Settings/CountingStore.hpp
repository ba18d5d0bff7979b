// A settings store for the settings window's tests: counts saves and can fail them.
#pragma once

#include "OstrelCore/Settings/SettingsStoring.hpp"

#include <stdexcept>

namespace ostrel::test {

struct CountingStore final : SettingsStoring {
    OstrelSettings value = OstrelSettings::defaults();
    int saves = 0;
    bool failing = false;
    OstrelSettings load() override { return value; }
    void save(const OstrelSettings& s) override
    {
        if (failing)
            throw std::runtime_error("disk full");
        value = s;
        ++saves;
    }
};

} // namespace ostrel::test

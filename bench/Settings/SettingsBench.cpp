// One field change of the settings window (load the stored record, set the
// field, save it through the JSON file store: lock, write, fsync, rename),
// beside a bare settings save in the same run. Goal: under 5 ms.
#include "OstrelApp/Settings/SettingsModel.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

void BM_WindowFieldChange(benchmark::State& state)
{
    test::TempEnvironment env;
    UserDefaultsSettingsStore store(std::make_shared<JsonFileUserDefaults>(Paths::userDefaultsFile()));
    store.save(OstrelSettings::defaults());
    SettingsModel model(store);
    int64_t i = 0;
    for (auto _ : state)
        model.change(&OstrelSettings::preRollSeconds, int64_t(++i % 2 == 0 ? 30 : 35));
}
BENCHMARK(BM_WindowFieldChange)->Unit(benchmark::kMicrosecond);

void BM_BareSettingsSave(benchmark::State& state)
{
    test::TempEnvironment env;
    UserDefaultsSettingsStore store(std::make_shared<JsonFileUserDefaults>(Paths::userDefaultsFile()));
    auto settings = OstrelSettings::defaults();
    int64_t i = 0;
    for (auto _ : state) {
        settings.preRollSeconds = ++i % 2 == 0 ? 30 : 35;
        store.save(settings);
    }
}
BENCHMARK(BM_BareSettingsSave)->Unit(benchmark::kMicrosecond);

} // namespace

// One per-key write (lock, re-read, write, fsync, rename) and one settings load
// from a store holding the settings record and a typical handful of other keys.
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

void fillTypicalStore(UserDefaults& store)
{
    UserDefaultsSettingsStore(std::shared_ptr<UserDefaults>(&store, [](UserDefaults*) {})).save(OstrelSettings::defaults());
    for (int i = 0; i < 20; ++i)
        store.set("detect.key" + std::to_string(i), i * 0.5);
}

void BM_SetWithFsync(benchmark::State& state)
{
    test::TempEnvironment env;
    JsonFileUserDefaults store(Paths::userDefaultsFile());
    fillTypicalStore(store);
    int64_t i = 0;
    for (auto _ : state)
        store.set("com.vendrix.Ostrel.onboardingComplete", ++i % 2 == 0);
}
BENCHMARK(BM_SetWithFsync)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoad(benchmark::State& state)
{
    test::TempEnvironment env;
    auto store = std::make_shared<JsonFileUserDefaults>(Paths::userDefaultsFile());
    fillTypicalStore(*store);
    UserDefaultsSettingsStore settings(store);
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.load());
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

} // namespace

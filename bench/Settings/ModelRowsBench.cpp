// The Transcription tab's refreshModelState over three installed packs of 300
// files each (markers and a folder walk per pack, synchronous on the main
// thread), beside the three bare folder walks in the same run. Goal: under 20 ms.
#include "OstrelApp/Settings/TranscriptionTabModel.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

const ModelPack packs[] = {EngineKind::gigaam, EngineKind::whisper, AuxModel::ruNER};

// Three installed packs, each its markers plus 300 small files in 10 folders.
void fill(const fs::path& root)
{
    for (const auto& pack : packs) {
        const fs::path dir = ModelPacks::modelDir(pack, root);
        for (const auto& marker : ModelPacks::spec(pack).markers) {
            fs::create_directories((dir / marker).parent_path());
            std::ofstream(dir / marker) << "m";
        }
        for (int i = 0; i < 300; ++i) {
            const fs::path file = dir / ("part" + std::to_string(i % 10)) / ("w" + std::to_string(i) + ".bin");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << std::string(4096, 'w');
        }
    }
}

void BM_RefreshModelState(benchmark::State& state)
{
    test::TempDir tmp;
    fill(tmp.path());
    InMemorySettingsStore store;
    SettingsModel settings(store);
    TranscriptionTabSeams seams;
    seams.modelsRoot = tmp.path();
    TranscriptionTabModel tab(settings, seams);
    for (auto _ : state)
        tab.refreshModelState();
    if (!tab.rows.get()[2].installed)
        state.SkipWithError("the packs are not installed");
}
BENCHMARK(BM_RefreshModelState)->Unit(benchmark::kMillisecond);

void BM_BareFolderWalks(benchmark::State& state)
{
    test::TempDir tmp;
    fill(tmp.path());
    for (auto _ : state)
        for (const auto& pack : packs)
            benchmark::DoNotOptimize(ModelPacks::onDiskBytes(pack, tmp.path()));
}
BENCHMARK(BM_BareFolderWalks)->Unit(benchmark::kMillisecond);

} // namespace

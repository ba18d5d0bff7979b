// Real-time factor of the Whisper engine on 60 s of audio with a random-weight
// model of the base model's dimensions (512 wide, 6 layers, 8 heads), on 4
// threads. The model is generated on first run (needs python3-numpy).
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace ostrel;

namespace {

void BM_WhisperBase60s(benchmark::State& state)
{
    test::TempDir dir;
    const auto models = dir.path() / "models";
    const std::string dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(models / dirName / marker, "{}");
    const std::string command = std::string("/usr/bin/python3 '") + OSTREL_SOURCE_DIR
                                + "/scripts/ml/make_whisper_model.py' '"
                                + (models / dirName / "ggml-model.bin").string()
                                + "' --state 512 --layers 6 --heads 8 --ftype f16";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("cannot generate the model");
        return;
    }
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> audio(60 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::fmod(double(i) / 16000, 3.0) < 2.2 ? noise(random) : 0.0f;

    WhisperEngine engine(dirName, models, models / dirName);
    engine.prewarm(std::stop_token{});
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.transcribe(audio, "en", std::stop_token{}));
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * 60.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WhisperBase60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

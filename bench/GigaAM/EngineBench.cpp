// The Russian engine with full-size random-weight models (16 conformer layers
// of width 768, decoder and joint of the real sizes, the joint biased towards
// blank as a trained one is): the encoder pass alone on 4 threads, and one
// 30 s window end to end on 1, 4 and 8 threads with its real-time factor (seconds of compute per
// second of audio; goal under 0.15 on 4 cores). The pack is generated first
// (about a minute) and compiled by the engine's prewarm.
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace {

const ostrel::test::TempDir& fullSizePack()
{
    static auto* dir = [] {
        auto* d = new ostrel::test::TempDir;
        const std::string command = "/usr/bin/python3 '" OSTREL_SOURCE_DIR
                                    "/scripts/ml/make_test_models.py' gigaam '"
            + (d->path() / "speech-ru-pack").string() + "' --kind random --layers 16 --dim 768";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return d;
    }();
    return *dir;
}

std::vector<float> noise(std::size_t n)
{
    std::mt19937 random(1);
    std::normal_distribution<float> value(0.0f, 0.05f);
    std::vector<float> audio(n);
    for (auto& v : audio)
        v = value(random);
    return audio;
}

void BM_GigaAMEncoderPass(benchmark::State& state)
{
    ostrel::ml::MLRuntime::configureThreads(int(state.range(0)));
    ostrel::GigaAMModels models(fullSizePack().path() / "speech-ru-pack");
    const std::vector<float> silence(2999 * 64, ostrel::MelFrontEnd::silenceValue);
    models.encode(silence, 2999);
    for (auto _ : state) {
        auto out = models.encode(silence, 2999);
        benchmark::DoNotOptimize(out.values.data());
    }
}
BENCHMARK(BM_GigaAMEncoderPass)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GigaAMThirtySecondWindow(benchmark::State& state)
{
    ostrel::ml::MLRuntime::configureThreads(int(state.range(0)));
    ostrel::GigaAMEngine engine(fullSizePack().path());
    engine.prewarm({});
    const auto audio = noise(480000);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto out = engine.transcribe(audio, "ru", {}, {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.segments.data());
    }
    state.counters["rtf"] = seconds / double(state.iterations()) / 30.0;
}
BENCHMARK(BM_GigaAMThirtySecondWindow)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// One hour of stereo AAC: loading it as the service does, and the echo-coupling
// measurement over its two channels. Peak memory is reported as a counter.
#include "OstrelAEC/EchoCouplingGate.hpp"
#include "OstrelPlatform/Media/AacFileWriter.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>

#include <sys/resource.h>

using namespace ostrel;

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 3600;

// Written once per build folder: stereo speech-like noise, the right channel
// leaking into the left 50 ms later, as a loudspeaker call would.
std::filesystem::path hourFile()
{
    const auto path = std::filesystem::path(OSTREL_BUILD_DIR) / "bench-hour-stereo.m4a";
    if (std::filesystem::exists(path))
        return path;
    AacFileWriter writer(path.string() + ".part", {2, kRate, 0, false});
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> left(kRate), right(kRate), history(kRate * 2, 0.0f);
    for (int s = 0; s < kSeconds; ++s) {
        for (int i = 0; i < kRate; ++i) {
            right[size_t(i)] = noise(rng) * float(0.5 + 0.5 * std::sin(i * 0.001));
            history[size_t(kRate + i)] = right[size_t(i)];
            left[size_t(i)] = 0.3f * history[size_t(kRate + i - 800)] + noise(rng) * 0.2f;
        }
        std::copy(history.begin() + kRate, history.end(), history.begin());
        const float* planes[] = {left.data(), right.data()};
        writer.write(planes, size_t(kRate));
    }
    writer.finish();
    std::filesystem::rename(path.string() + ".part", path);
    return path;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void LoadHourOfStereoAac(benchmark::State& state)
{
    const auto path = hourFile();
    for (auto _ : state) {
        auto channels = AudioLoader::loadStereoChannels16k(path);
        benchmark::DoNotOptimize(channels.mic.data());
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(LoadHourOfStereoAac)->Unit(benchmark::kMillisecond)->Iterations(1);

void EchoCouplingOfAnHour(benchmark::State& state)
{
    const auto channels = AudioLoader::loadStereoChannels16k(hourFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(EchoCouplingGate::peakCorrelation(channels.mic, channels.system, kRate));
    state.counters["coupling"] = EchoCouplingGate::peakCorrelation(channels.mic, channels.system, kRate);
}
BENCHMARK(EchoCouplingOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// A one-hour call: mixdown of its two tracks, and the whole finalisation
// (mixdown, duration, hash, meta.json). Peak memory is reported as a counter.
#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCapture/IsolatedAudioRecorder.hpp"
#include "OstrelCapture/SessionFinalizer.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <sys/resource.h>

using namespace ostrel;

namespace {

// One hour at 16 kHz is 57,600,000 samples per track.
constexpr int kRate = 16000;
constexpr int kSeconds = 3600;

// Made once per build folder by the recorder itself, 100 ms blocks.
std::filesystem::path hourTrack(const char* name, unsigned seed)
{
    const auto path = std::filesystem::path(OSTREL_BUILD_DIR) / "bench-recording" / name;
    // A track already in the build folder is reused as is, so changing the seed or length needs
    // that file deleted first.
    if (std::filesystem::exists(path))
        return path;
    IsolatedAudioRecorder recorder;
    // The track is written under a .part.m4a name and renamed only after finish(), so a run
    // stopped midway never leaves a file that the exists check would accept.
    recorder.start(path.string() + ".part.m4a", kRate, 64000);
    std::mt19937 rng(seed);
    // Normal noise with σ 0.1; the seeds 1 and 2 give the mic and system tracks different content.
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // kRate / 10 is 1,600 samples (100 ms), and kSeconds * 10 is 36,000 blocks, one hour.
    std::vector<float> block(kRate / 10);
    for (int i = 0; i < kSeconds * 10; ++i) {
        for (float& v : block)
            v = noise(rng);
        recorder.write(block);
    }
    recorder.finish();
    std::filesystem::rename(path.string() + ".part.m4a", path);
    return path;
}

// ru_maxrss is the process's peak since it started, in kilobytes on Linux, so dividing by 1024
// gives megabytes; it also counts any track generation done earlier in the same process.
double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void MixdownOfAnHour(benchmark::State& state)
{
    // Both tracks are made or found before the timing loop, so their generation is never timed.
    const auto mic = hourTrack("mic.m4a", 1), sys = hourTrack("system.m4a", 2);
    const auto out = std::filesystem::path(OSTREL_BUILD_DIR) / "bench-recording" / "source.m4a";
    for (auto _ : state)
        AudioMixdown::merge(mic, sys, out);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(MixdownOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void FinalizeOfAnHour(benchmark::State& state)
{
    const auto root = std::filesystem::path(OSTREL_BUILD_DIR) / "bench-recording";
    const auto mic = hourTrack("mic.m4a", 1), sys = hourTrack("system.m4a", 2);
    for (auto _ : state) {
        // Each timed finalisation starts with fresh copies in an empty tmp folder and no session
        // folder; the cleanup and copying are left out of the time.
        state.PauseTiming();
        std::filesystem::remove_all(root / "tmp");
        std::filesystem::remove_all(root / "session");
        std::filesystem::create_directories(root / "tmp");
        std::filesystem::copy_file(mic, root / "tmp" / "mic.m4a");
        std::filesystem::copy_file(sys, root / "tmp" / "system.m4a");
        SessionFinalizer::MetaInput meta;
        meta.id = "BENCH";
        meta.language = "ru";
        state.ResumeTiming();
        SessionFinalizer::finalize(root / "tmp" / "mic.m4a", root / "tmp" / "system.m4a", root / "session", meta, 30);
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(FinalizeOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The diagnostics window's refresh: applying a 40-process snapshot on the main
// thread (sort, names, detector, derived lists; the goal is under 20 ms), and
// beside it the whole round trip against a private daemon with 20 streams
// (snapshot on the worker, hop, apply). Run under tests/Support/pulse-rig.
#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Diagnostics/ProcessNames.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;
using namespace ostrel::test;

static void BM_ApplySnapshotOf40Processes(benchmark::State& state)
{
    // The statistics are read from the defaults file with every change, as in the program.
    TempDir dir;
    JsonFileUserDefaults defaults(dir / "com.vendrix.Ostrel.json");
    DetectionStats stats;
    for (int i = 0; i < int(DetectionStats::maxRecent); ++i)
        stats.record({i % 2 ? "process-only" : "device-only", i % 3 == 0, {"zoom", "teams"},
                      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 + i))});
    stats.save(defaults);
    ManualExecutor main;
    ManualExecutor worker;
    AudioDiagnosticsSeams seams;
    seams.selfPID = 1000;
    seams.defaults = &defaults;
    AudioDiagnosticsModel model(main, worker, worker, std::move(seams));
    DiagnosticsSample sample;
    // Shuffled pids, a third of them on the microphone, ours among them.
    for (int i = 0; i < 40; ++i) {
        const int32_t pid = 1000 + (i * 17) % 40;
        sample.processes.push_back({pid, "exe:app" + std::to_string(pid), i % 3 == 0, i % 2 == 0});
        if (i % 4)
            sample.processNames.emplace(pid, "app" + std::to_string(pid));
    }
    int quiet = 0;
    for (auto _ : state) {
        // Every eighth sample without the microphone holders keeps the detector moving.
        auto next = sample;
        if (++quiet % 8 == 0)
            for (auto& p : next.processes)
                p.runningInput = false;
        model.applySample(std::move(next));
        benchmark::DoNotOptimize(model.state.get().holders.data());
    }
    state.counters["holders"] = double(model.state.get().holders.size());
}
BENCHMARK(BM_ApplySnapshotOf40Processes)->Unit(benchmark::kMicrosecond);

static void BM_RefreshRoundTripWith20Streams(benchmark::State& state)
{
    if (pulseRigDir().empty()) {
        state.SkipWithError("run under tests/Support/pulse-rig");
        return;
    }
    const auto streams = startRigStreams(10, 10);
    PulseAudioSystem audio;
    waitUntil([&] { return audio.snapshot().size() == 20; });
    ManualExecutor main;
    SerialQueue worker("bench.diag.snap");
    AudioDiagnosticsSeams seams;
    seams.snapshot = [&audio] { return audio.snapshot(); };
    seams.processName = [](int32_t pid) { return ProcessNames::comm(pid); };
    seams.micStatus = [&audio] { return audio.connected() ? MicStatus::authorized : MicStatus::notDetermined; };
    AudioDiagnosticsModel model(main, worker, worker, std::move(seams));
    for (auto _ : state) {
        model.refresh();
        worker.sync([] {});
        main.runUntilIdle();
    }
    state.counters["holders"] = double(model.state.get().holders.size());
}
BENCHMARK(BM_RefreshRoundTripWith20Streams)->Unit(benchmark::kMillisecond);

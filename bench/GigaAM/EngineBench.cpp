// The Russian engine with full-size random-weight models (16 conformer layers
// of width 768, decoder and joint of the real sizes, the joint biased towards
// blank as a trained one is) in each compute precision on 1, 4 and 8 threads:
// the encoder pass alone, and one 30 s window end to end with its real-time
// factor (seconds of compute per second of audio); medians of three. Each
// run's label names its precision and the one this machine's CPU gets by
// default. The pack is generated first (about a minute); each precision
// compiles its own cache. The window runs again beside four busy processes.
#include "OstrelPlatform/ML/CompiledModelCache.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/Memory/FreedMemory.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using ostrel::ml::ComputePrecision;
namespace Precision = ostrel::ml::Precision;

const ostrel::test::TempDir& fullSizePack()
{
    static auto* dir = [] {
        auto* d = new ostrel::test::TempDir;
        const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) +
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

// The benchmark's precision, forced through the engine's own setting (the
// cache is rebuilt when it changes), and its label.
ComputePrecision forcePrecision(benchmark::State& state)
{
    const auto precision = ComputePrecision(state.range(0));
    setenv(Precision::environmentSetting, std::string(Precision::name(precision)).c_str(), 1);
    // Where the runtime has no bfloat16 kernels a bfloat16 compile is float32.
    state.SetLabel(std::string(Precision::name(precision)) + ", chosen on this CPU: "
        + std::string(Precision::name(Precision::choose(Precision::cpuFlags(), nullptr)))
        + (ostrel::ml::MLRuntime::bfloat16KernelsMissing() ? ", no bfloat16 kernels: bfloat16 runs as float32" : ""));
    return precision;
}

// Every precision on 1, 4 and 8 threads, medians of three single runs.
void precisionsAndThreads(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"precision", "threads"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly();
    for (auto precision : {ComputePrecision::float32, ComputePrecision::bfloat16, ComputePrecision::int8})
        for (int threads : {1, 4, 8})
            b->Args({int(precision), threads});
}

// The service's runtime settings.
void configure(int threads)
{
    ostrel::FreedMemory::keepForReuse();
    ostrel::ml::MLRuntime::configureThreads(threads);
}

void BM_GigaAMEncoderPass(benchmark::State& state)
{
    forcePrecision(state);
    configure(int(state.range(1)));
    ostrel::GigaAMModels models(fullSizePack().path() / "speech-ru-pack");
    const std::vector<float> silence(2999 * 64, ostrel::MelFrontEnd::silenceValue);
    // The first runs create the runtime's kernels.
    models.encode(silence, 2999);
    models.encode(silence, 2999);
    for (auto _ : state) {
        auto out = models.encode(silence, 2999);
        benchmark::DoNotOptimize(out.values.data());
    }
}
BENCHMARK(BM_GigaAMEncoderPass)->Apply(precisionsAndThreads);

// One 30 s window per iteration on the warmed engine, as the RTF counter.
void timeThirtySecondWindows(benchmark::State& state, ostrel::GigaAMEngine& engine,
                             const std::vector<float>& audio)
{
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto out = engine.transcribe(audio, "ru", {}, {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.segments.data());
    }
    state.counters["rtf"] = seconds / double(state.iterations()) / 30.0;
}

void BM_GigaAMThirtySecondWindow(benchmark::State& state)
{
    forcePrecision(state);
    configure(int(state.range(1)));
    ostrel::GigaAMEngine engine(fullSizePack().path());
    engine.prewarm({});
    engine.prewarm({});
    const auto audio = noise(480000);
    timeThirtySecondWindows(state, engine, audio);
}
BENCHMARK(BM_GigaAMThirtySecondWindow)->Apply(precisionsAndThreads);

// Four processes that keep a core busy each while they live.
class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The same window in the precision this CPU gets, on 4 and 8 threads, beside
// four busy processes: more threads must not be slower on a busy machine.
void BM_GigaAMThirtySecondWindowBesideFourBusyProcesses(benchmark::State& state)
{
    const auto precision = Precision::choose(Precision::cpuFlags(), nullptr);
    setenv(Precision::environmentSetting, std::string(Precision::name(precision)).c_str(), 1);
    state.SetLabel(std::string(Precision::name(precision)) + ", beside 4 busy processes");
    configure(int(state.range(0)));
    const auto& pack = fullSizePack();
    // The other work is there before the engine starts, as on a busy machine:
    // a call sizes its team by what the CPUs did since the engine's last call.
    BusyProcesses busy(4);
    ostrel::GigaAMEngine engine(pack.path());
    engine.prewarm({});
    engine.prewarm({});
    const auto audio = noise(480000);
    timeThirtySecondWindows(state, engine, audio);
}
BENCHMARK(BM_GigaAMThirtySecondWindowBesideFourBusyProcesses)
    ->ArgName("threads")
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

} // namespace

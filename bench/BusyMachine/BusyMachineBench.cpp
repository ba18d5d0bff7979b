// The service's numerical work on a quiet machine and beside other work that
// keeps four threads a CPU busy: a GigaAM window (the full-size random-weight
// pack of the precision tests, 16 conformer layers of 768), the entity model
// over 300 turns (the redaction tests' random pack, 2 layers of 256), and a
// Whisper window (a random-weight model of the base model's size whose
// decoder says the same tokens whatever its input, so that a run on another
// thread count does the same work) beside whisper.cpp's own whisper-cli under
// the same load when it is built (with its own default waits, stopped at four
// times the engine's time). Each reports wall and CPU time (user + system of
// this process; of the tool's process for the tool) quiet and loaded, and the
// loaded CPU over the quiet one (goal: at most 1.5).
//
// Two fair shares for the loaded wall time (goal: at most 1.5 times):
// - wall_over_fair: five times the quiet wall time, the share when every
//   thread competes with every other one by one (four others a CPU);
// - wall_over_share: the quiet CPU time at the share of a CPU that one thread
//   that only computes gets under the same load, measured in the same run.
//   The kernel's autogroup shares a CPU between sessions (programs) before
//   threads: beside four busy programs a CPU a program gets about a fifth of
//   one CPU, however many threads it runs.
//
// The load runs in child processes (this program started again), each in a
// session of its own as another program's, that end by themselves after at
// most ten minutes and are killed and reaped when the measurement ends. Models
// are generated on first run (needs python3-torch and python3-numpy).
#include "../Redaction/RussianTurns.hpp"

#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/System/CpuTopology.hpp"
#include "OstrelPlatform/System/ThreadWaits.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "OstrelService/Redaction/Redactor.hpp"
#include "Support/BusyPrograms.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;

namespace {

constexpr int busyPerCpu = 4;
// A fifth of the machine: the job's threads beside four others on each CPU.
constexpr double fairShareFactor = 1.0 + busyPerCpu;
// Each busy process ends by itself after this, whatever happens here.
constexpr std::chrono::seconds loadBound(600);

struct Cost {
    double wall = 0;
    double cpu = 0;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Cost measure(const std::function<void()>& work)
{
    const double cpu = processCpu();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), processCpu() - cpu};
}

// Starts `argv` (a null-terminated list) as a child in a session of its own
// (the scheduler shares the CPUs between sessions before their threads, as
// between programs), its output to /dev/null. Spawned, not forked: a fork of
// this process would make every page it writes afterwards a copy-on-write
// fault on its own CPU time.
pid_t spawn(const std::vector<std::string>& args, char** environment = environ)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environment) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Four busy programs per allowed CPU (test::BusyPrograms), each ending by
// itself after `bound`; the work starts on a machine already busy, as the
// user's would.
class BusyLoad {
public:
    explicit BusyLoad(std::chrono::seconds bound) : programs_(busyPerCpu, bound)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

private:
    test::BusyPrograms programs_;
};

// The fraction of a CPU one thread that only computes gets now, over two
// seconds: the share the load leaves a program.
double computingShare()
{
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double cpu = threadCpu();
    const auto start = std::chrono::steady_clock::now();
    volatile unsigned long n = 0;
    double wall = 0;
    do {
        for (int k = 0; k < 100'000; ++k)
            n = n + 1;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (wall < 2.0);
    return (threadCpu() - cpu) / wall;
}

// The quiet and the loaded cost of `work` as the benchmark's counters.
void quietAndLoaded(benchmark::State& state, const std::function<void()>& work, Cost* loadedOut = nullptr)
{
    Cost quiet;
    Cost loaded;
    double share = 1;
    for (auto _ : state) {
        quiet = measure(work);
        BusyLoad busy(loadBound);
        share = computingShare();
        loaded = measure(work);
    }
    std::fprintf(stderr, "quiet %.2f s wall %.2f s CPU, loaded %.2f s wall %.2f s CPU, a computing thread's share %.3f\n",
                 quiet.wall, quiet.cpu, loaded.wall, loaded.cpu, share);
    state.counters["share"] = share;
    state.counters["wall_over_share"] = loaded.wall * share / quiet.cpu;
    state.counters["quiet_wall_s"] = quiet.wall;
    state.counters["quiet_cpu_s"] = quiet.cpu;
    state.counters["loaded_wall_s"] = loaded.wall;
    state.counters["loaded_cpu_s"] = loaded.cpu;
    state.counters["cpu_over_quiet"] = loaded.cpu / quiet.cpu;
    state.counters["wall_over_fair"] = loaded.wall / (fairShareFactor * quiet.wall);
    if (loadedOut)
        *loadedOut = loaded;
}

double quietWall(const benchmark::State& state) { return state.counters.at("quiet_wall_s"); }

void configure()
{
    // As the service: the runtime's count is the usable cores.
    ml::MLRuntime::configureThreads(CpuTopology::usableCores());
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

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void BM_GigaAMWindow(benchmark::State& state)
{
    configure();
    test::TempDir dir;
    run("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_test_models.py' gigaam '"
        + (dir.path() / "speech-ru-pack").string() + "' --kind random --layers 16 --dim 768 --blank-bias 0.55");
    GigaAMEngine engine(dir.path());
    engine.prewarm({});
    const auto audio = noise(30 * 16000);
    const auto window = [&] { benchmark::DoNotOptimize(engine.transcribe(audio, "ru", {}, {})); };
    window(); // the first window builds the runtime's kernels
    quietAndLoaded(state, window);
}
BENCHMARK(BM_GigaAMWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_EntityModel300Turns(benchmark::State& state)
{
    configure();
    test::TempDir root;
    run("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_ner_models.py' '"
        + ModelCatalog::modelDir(AuxModel::ruNER, root.path()).string() + "' --kind random --vocab-size 30000 2>/dev/null");
    TranscriptTimeline timeline;
    timeline.language = "ru";
    const auto texts = bench::russianTurns(300);
    for (std::size_t i = 0; i < texts.size(); ++i)
        timeline.turns.push_back({3.6 * double(i), 3.6 * double(i) + 3, SpeakerLabel::me(), texts[i]});
    Redactor redactor(root.path());
    TranscriptTimeline first = timeline;
    first.turns.resize(1);
    redactor.redact(first); // compiles the cache
    quietAndLoaded(state, [&] {
        const auto out = redactor.redact(timeline);
        if (out.info.engines.back() != "ner-ru")
            throw std::runtime_error("the entity model did not load");
    });
}
BENCHMARK(BM_EntityModel300Turns)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// whisper-cli as a child: its wall time and its own CPU time; stopped at
// `most` seconds (then the figures are lower bounds, and `stopped` is set).
Cost runTool(const std::vector<std::string>& args, double most, bool& stopped)
{
    // The tool as users run it: without the waits this program set for itself.
    std::vector<std::string> kept;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (std::none_of(ThreadWaits::settings().begin(), ThreadWaits::settings().end(),
                         [&](const auto& setting) { return entry.starts_with(setting.first + "="); }))
            kept.emplace_back(entry);
    }
    std::vector<char*> environment;
    for (auto& entry : kept)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args, environment.data());
    if (pid < 0)
        throw std::runtime_error("whisper-cli did not start");
    int status = 0;
    rusage usage{};
    stopped = false;
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > most) {
            kill(pid, SIGKILL);
            stopped = true;
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!stopped && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        throw std::runtime_error("whisper-cli failed");
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

void BM_WhisperWindow(benchmark::State& state)
{
    unsetenv("OSTREL_WHISPER_THREADS");
    test::TempDir dir;
    const auto models = dir.path() / "models";
    const std::string dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(models / dirName / marker, "{}");
    const auto model = models / dirName / "ggml-model.bin";
    run("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_whisper_model.py' '" + model.string()
        + "' --state 512 --layers 6 --heads 8 --ftype f16 --scripted");
    std::mt19937 random(1);
    std::normal_distribution<float> noiseValue(0, 0.1f);
    std::vector<float> audio(30 * 16000);
    // 16-bit values, so the tool reads the very samples the engine gets.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::fmod(double(i) / 16000, 3.0) < 2.2
                       ? float(std::lround(std::clamp(noiseValue(random), -1.0f, 1.0f) * 32767.0f)) / 32767.0f
                       : 0.0f;
    WhisperEngine engine(dirName, models, models / dirName);
    engine.prewarm({});
    Cost loaded;
    quietAndLoaded(state, [&] { benchmark::DoNotOptimize(engine.transcribe(audio, "en", {}, {})); }, &loaded);
#ifdef OSTREL_WHISPER_CLI
    // The target exists in every build, the program only once asked for.
    if (access(OSTREL_WHISPER_CLI, X_OK) != 0) {
        std::fprintf(stderr, "whisper-cli is not built (cmake --build build --target whisper-cli): no figures beside it\n");
        return;
    }
    std::vector<int16_t> pcm(audio.size());
    std::transform(audio.begin(), audio.end(), pcm.begin(),
                   [](float v) { return int16_t(std::lround(v * 32767.0f)); });
    test::writeWavS16(dir.path() / "audio.wav", 16000, {pcm});
    // The engine's decoding options (see bench/OstrelService/Whisper), on
    // the tool's default thread count, as the engine's.
    const std::vector<std::string> cli{OSTREL_WHISPER_CLI, "-m", model.string(), "-f", (dir.path() / "audio.wav").string(),
        "-l", "en", "-t", std::to_string(std::min(4u, std::max(1u, std::thread::hardware_concurrency()))), "-bs", "1",
        "-bo", "5", "-tp", "0", "-tpi", "0.2", "-et", "2.4", "-lpt", "-1", "-nth", "0.6", "-fa", "-ojf", "-of",
        (dir.path() / "cli").string(), "-np"};
    // Bounded: on a busy machine the tool can take many times the engine's time.
    bool quietStopped = false;
    bool loadedStopped = false;
    const Cost toolQuiet = runTool(cli, 4 * quietWall(state), quietStopped);
    Cost toolLoaded;
    {
        BusyLoad busy(loadBound);
        toolLoaded = runTool(cli, std::min(double(loadBound.count()) - 10, 4 * loaded.wall), loadedStopped);
    }
    state.counters["tool_stopped"] = double(quietStopped) + double(loadedStopped);
    std::fprintf(stderr, "whisper-cli: quiet %.2f s wall %.2f s CPU, loaded %.2f s wall %.2f s CPU%s\n", toolQuiet.wall,
                 toolQuiet.cpu, toolLoaded.wall, toolLoaded.cpu, quietStopped || loadedStopped ? " (stopped)" : "");
    state.counters["tool_quiet_wall_s"] = toolQuiet.wall;
    state.counters["tool_quiet_cpu_s"] = toolQuiet.cpu;
    state.counters["tool_loaded_wall_s"] = toolLoaded.wall;
    state.counters["tool_loaded_cpu_s"] = toolLoaded.cpu;
    state.counters["loaded_wall_over_tool"] = loaded.wall / toolLoaded.wall;
#endif
}
BENCHMARK(BM_WhisperWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The service's waits, which libgomp reads only when it is loaded.
    ThreadWaits::restartIfSpinning(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

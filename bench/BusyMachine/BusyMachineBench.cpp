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
//
// Jobs beside busy programs (BM_WhisperJob, BM_TransducerJob): a 60 s
// Whisper job on the window's model and a 5-minute transducer job on the
// GigaAM window's pack, each given the whole machine as the service gives a
// job its cores, run in rounds, in turn: quiet; beside one busy program of two
// threads a CPU in a session of its own (group scheduling gives the job half
// the machine); beside one busy thread a CPU in the job's own session (the
// threads compete one by one: the job gets its threads' part of all), each
// load started a second before the job or a quarter of the quiet time into
// it. For each: wall and CPU seconds (the process's, less the sampling), and
// the most of the job's threads running or ready to run at once and their
// mean (sampled every 5 ms). Goals: CPU at most 1.5 times the quiet CPU,
// wall at most 1.5 times the fair share's: from when the load starts, the
// quiet job's CPU time at half the machine, or at its threads' part where
// they compete, never faster than quiet. The busy programs, like the ones
// above, end by themselves after ten minutes should this program be stopped.
// OSTREL_BENCH_CONDITIONS (say "program_before,threads_during") runs only
// the conditions it names beside the quiet one.
#include "../Redaction/RussianTurns.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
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
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

// The full-size random-weight Russian pack under `root`.
void makeGigaAMPack(const std::filesystem::path& root)
{
    run("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_test_models.py' gigaam '"
        + (root / "speech-ru-pack").string() + "' --kind random --layers 16 --dim 768 --blank-bias 0.55");
}

void BM_GigaAMWindow(benchmark::State& state)
{
    configure();
    test::TempDir dir;
    makeGigaAMPack(dir.path());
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

// A Whisper pack under `root`/models: a random-weight model of the base
// model's size whose decoder says the same tokens whatever its input.
struct WhisperPack {
    std::filesystem::path models;
    std::string dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
    std::filesystem::path model() const { return models / dirName / "ggml-model.bin"; }
};

WhisperPack makeWhisperPack(const std::filesystem::path& root)
{
    WhisperPack pack{root / "models"};
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(pack.models / pack.dirName / marker, "{}");
    run("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_whisper_model.py' '"
        + pack.model().string() + "' --state 512 --layers 6 --heads 8 --ftype f16 --scripted");
    return pack;
}

// Speech-like noise bursts in 16-bit values, so a tool reading them from a
// WAVE file gets the very samples the engine gets.
std::vector<float> whisperAudio(double seconds)
{
    std::mt19937 random(1);
    std::normal_distribution<float> noiseValue(0, 0.1f);
    std::vector<float> audio(std::size_t(seconds * 16000));
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::fmod(double(i) / 16000, 3.0) < 2.2
                       ? float(std::lround(std::clamp(noiseValue(random), -1.0f, 1.0f) * 32767.0f)) / 32767.0f
                       : 0.0f;
    return audio;
}

void BM_WhisperWindow(benchmark::State& state)
{
    unsetenv("OSTREL_WHISPER_THREADS");
    test::TempDir dir;
    const WhisperPack pack = makeWhisperPack(dir.path());
    const auto model = pack.model();
    const auto audio = whisperAudio(30);
    WhisperEngine engine(pack.dirName, pack.models, pack.models / pack.dirName);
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

// How many of this process's threads but the sampling one were running or
// ready to run, sampled every 5 ms from /proc/self/task while it lives: the
// most at once and the mean; and the CPU the sampling took.
class RunningThreads {
public:
    RunningThreads()
        : sampler_([this](std::stop_token stop) { sample(stop); })
    {
    }
    void stop()
    {
        sampler_.request_stop();
        if (sampler_.joinable())
            sampler_.join();
    }
    int most() const { return most_; }
    double mean() const { return samples_ > 0 ? double(sum_) / double(samples_) : 0.0; }
    double samplingCpu() const { return cpu_; }

private:
    void sample(const std::stop_token& stop)
    {
        const std::string self = std::to_string(gettid());
        while (!stop.stop_requested()) {
            int running = 0;
            std::error_code error;
            for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
                 it.increment(error)) {
                if (it->path().filename() == self)
                    continue;
                std::ifstream in(it->path() / "stat");
                std::string line;
                std::getline(in, line);
                // "tid (name) S ...": the state follows the name's last ')'.
                const auto close = line.rfind(')');
                running += close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
            }
            most_ = std::max(most_, running);
            sum_ += running;
            ++samples_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        cpu_ = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    int most_ = 0;
    long long sum_ = 0;
    long long samples_ = 0;
    double cpu_ = 0;
    std::jthread sampler_; // last: it starts once the rest is made
};

// Beside what a job runs: nothing, one busy program of two threads a CPU in
// a session of its own, or a busy thread a CPU in the job's own session.
enum class Busy { none, program, threads };

struct Condition {
    const char* name;
    Busy busy;
    bool during; // started a quarter of the quiet time into the job, else a second before it
};

constexpr Condition conditions[] = {
    {"quiet", Busy::none, false},
    {"program_before", Busy::program, false},
    {"program_during", Busy::program, true},
    {"threads_before", Busy::threads, false},
    {"threads_during", Busy::threads, true},
};

// The machine's load over the last minute, for the record: others work here too.
double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double last = 0;
    in >> last;
    return last;
}

struct Figures {
    double wall = 0;
    double cpu = 0;
    int most = 0;
    double mean = 0;
};

constexpr double loadStartsAt = 0.25;

// The cores the job's fair share is: half the machine beside one busy
// program in a session of its own; where its `threads` (on average) compete
// one by one with a busy thread a CPU, their part of all the threads.
double fairCores(Busy busy, double threads)
{
    const double cpus = std::max(1, CpuTopology::usableCores());
    if (busy == Busy::program)
        return cpus / 2;
    threads = std::max(1.0, threads);
    return busy == Busy::threads ? cpus * threads / (threads + cpus) : cpus;
}

// The wall time of the job at its fair share from `startAt` seconds on:
// the quiet job's CPU time at those cores for what was left of it, and
// never faster than quiet.
double fairWall(const Figures& quiet, double startAt, double cores)
{
    const double left = std::max(0.0, 1.0 - startAt / quiet.wall);
    return startAt + std::max(quiet.wall - startAt, left * quiet.cpu / cores);
}

void startLoad(std::optional<test::BusyPrograms>& load, Busy busy)
{
    const int cpus = std::max(1, CpuTopology::usableCores());
    if (busy == Busy::program)
        load.emplace(test::BusyPrograms::OneProgram{2 * cpus}, loadBound);
    else
        load.emplace(test::BusyPrograms::OneProgram{cpus, false}, loadBound);
}

// One run of `job` beside `busy`, started `startAfter` seconds into it (none:
// a second before it).
Figures runBeside(const std::function<void()>& job, Busy busy, std::optional<double> startAfter)
{
    std::optional<test::BusyPrograms> load;
    if (busy != Busy::none && !startAfter) {
        startLoad(load, busy);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread starter;
    if (busy != Busy::none && startAfter)
        starter = std::thread([&] {
            std::unique_lock guard(lock);
            if (!ended.wait_for(guard, std::chrono::duration<double>(*startAfter), [&] { return done; }))
                startLoad(load, busy);
        });
    RunningThreads threads;
    const double cpu = processCpu();
    const auto start = std::chrono::steady_clock::now();
    job();
    Figures f;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = processCpu() - cpu;
    threads.stop();
    f.most = threads.most();
    f.mean = threads.mean();
    f.cpu -= threads.samplingCpu();
    {
        std::lock_guard guard(lock);
        done = true;
    }
    ended.notify_all();
    if (starter.joinable())
        starter.join();
    return f;
}

// OSTREL_BENCH_CONDITIONS, names separated by commas, runs only those
// (quiet always runs: the others are measured against it).
bool chosen(const Condition& c)
{
    const char* names = std::getenv("OSTREL_BENCH_CONDITIONS");
    if (!names || c.busy == Busy::none)
        return true;
    return ("," + std::string(names) + ",").find("," + std::string(c.name) + ",") != std::string::npos;
}

// `job` in rounds, each condition in turn, so quiet and loaded runs meet the
// same machine; the figures of each condition over the rounds as counters.
void jobBesideBusyPrograms(benchmark::State& state, const std::function<void()>& job, int rounds = 2)
{
    std::map<std::string, std::vector<double>> figures;
    const auto add = [&](const std::string& name, double value) { figures[name].push_back(value); };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            Figures quiet;
            for (const auto& c : conditions) {
                if (!chosen(c))
                    continue;
                const double startAt = loadStartsAt * quiet.wall;
                const auto f = runBeside(job, c.busy, c.during ? std::optional(startAt) : std::nullopt);
                if (c.busy == Busy::none)
                    quiet = f;
                const double fair = fairWall(quiet, c.during ? startAt : 0.0, fairCores(c.busy, f.mean));
                std::fprintf(stderr, "round %d %-15s %7.2f s wall %7.2f s CPU, threads at once %2d at most, %.1f on "
                    "average: CPU %.2f of quiet, wall %.2f of the fair share's (load %.1f)\n", round + 1, c.name,
                    f.wall, f.cpu, f.most, f.mean, f.cpu / quiet.cpu, f.wall / fair, loadAverage());
                const std::string name = c.name;
                add(name + "_wall_s", f.wall);
                add(name + "_cpu_s", f.cpu);
                add(name + "_threads", f.most);
                add(name + "_mean_threads", f.mean);
                if (c.busy != Busy::none) {
                    add(name + "_cpu_over_quiet", f.cpu / quiet.cpu);
                    add(name + "_wall_over_fair", f.wall / fair);
                }
            }
        }
    }
    for (const auto& [name, values] : figures) {
        double sum = 0;
        for (const double v : values)
            sum += v;
        state.counters[name] = sum / double(values.size());
    }
}

void BM_WhisperJob(benchmark::State& state)
{
    unsetenv("OSTREL_WHISPER_THREADS");
    test::TempDir dir;
    const WhisperPack pack = makeWhisperPack(dir.path());
    WhisperEngine engine(pack.dirName, pack.models, pack.models / pack.dirName);
    // The service gives a job with one channel its cores.
    ThreadBudget::setShareForThisThread(CpuTopology::usableCores());
    engine.prewarm({});
    const auto audio = whisperAudio(60);
    jobBesideBusyPrograms(state, [&] { benchmark::DoNotOptimize(engine.transcribe(audio, "en", {}, {})); });
    ThreadBudget::setShareForThisThread(0);
}
BENCHMARK(BM_WhisperJob)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_TransducerJob(benchmark::State& state)
{
    configure();
    test::TempDir dir;
    makeGigaAMPack(dir.path());
    GigaAMEngine engine(dir.path());
    ThreadBudget::setShareForThisThread(CpuTopology::usableCores());
    engine.prewarm({});
    const auto audio = noise(300 * 16000);
    // The first window builds the runtime's kernels.
    benchmark::DoNotOptimize(engine.transcribe(noise(30 * 16000), "ru", {}, {}));
    jobBesideBusyPrograms(state, [&] { benchmark::DoNotOptimize(engine.transcribe(audio, "ru", {}, {})); });
    ThreadBudget::setShareForThisThread(0);
}
BENCHMARK(BM_TransducerJob)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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

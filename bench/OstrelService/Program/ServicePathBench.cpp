// The whole service path for a 10-minute and a one-hour stereo call with full-size
// random-weight Russian models (16 conformer layers of 768), diarization on:
// the pack's first prewarm (compiling it into the cache), and the session's
// transcription by a fresh service over the cached pack, as after an
// installation (and, for comparison, one whose first use compiles); wall time as a real-time factor and the service's peak
// resident memory. Both channels speak Russian from espeak-ng in turns. The
// models and the calls are made once per build folder (minutes).
//
// The 10-minute session also runs quiet, then beside other programs that
// keep every CPU busy (test::BusyPrograms, each in a session of its own as
// users' programs are): one of two threads a CPU, and four of one thread a CPU. The
// kernel shares the CPUs between sessions first, so the service's share is
// 1/(programs + 1) of the machine: "over_share" is the loaded time over the
// quiet one at that share (goal beside one program: at most 1.5), "cores"
// the service's CPU time over the wall time.
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "Support/BusyPrograms.hpp"
#include "Support/ProcessCpu.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

long peakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> value;
            return value;
        }
    }
    return 0;
}

// The call's two tracks "<prefix>mic.m4a" and "<prefix>sys.m4a" in dir, made
// unless its marker is there; with `wavs` also the same samples as 16-bit
// WAV files "<prefix>mic.wav" and "<prefix>sys.wav" (for whisper-cli).
bool makeCall(const fs::path& dir, const std::string& prefix, int seconds, bool wavs = false)
{
    const std::string marker = prefix + "ready";
    if (fs::exists(dir / marker))
        return true;
    const fs::path work = dir / (prefix + "work");
    fs::remove_all(work);
    const std::string ctl = test::ostrelctlPath().string();
    const std::string make = "cd '" + dir.string() + "' && /usr/bin/python3 " + std::string(OSTREL_SOURCE_DIR) +
        "/scripts/ml/make_call_speech.py '" + work.string() + "' --seconds " + std::to_string(seconds) + " 2>/dev/null"
        + " && " + ctl + " capture encode-track '" + (work / "mic.f32").string() + "' " + prefix + "mic.m4a --rate 16000 >/dev/null"
        + " && " + ctl + " capture encode-track '" + (work / "sys.f32").string() + "' " + prefix + "sys.m4a --rate 16000 >/dev/null"
        + (wavs ? " && sox -t raw -r 16000 -e floating-point -b 32 -c 1 '" + (work / "mic.f32").string() + "' -b 16 "
                + prefix + "mic.wav && sox -t raw -r 16000 -e floating-point -b 32 -c 1 '" + (work / "sys.f32").string()
                + "' -b 16 " + prefix + "sys.wav"
                : std::string())
        + " && rm -r '" + work.string() + "' && touch " + marker;
    return std::system(make.c_str()) == 0;
}

// build/bench-service/gigaam: "models/speech-ru-pack", the 10-minute
// call's two tracks (mic.m4a, sys.m4a) and the hour's (hour-mic.m4a,
// hour-sys.m4a). A folder of its own: it is made again from nothing, which
// took the Whisper fixtures beside it (a 1.6 GB model among them) along.
fs::path fixture()
{
    const fs::path dir = fs::path(OSTREL_BUILD_DIR) / "bench-service" / "gigaam";
    if (!fs::exists(dir / "ready")) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string make = "cd '" + dir.string() + "' && /usr/bin/python3 " + std::string(OSTREL_SOURCE_DIR) +
            "/scripts/ml/make_test_models.py gigaam models/speech-ru-pack --kind random --layers 16 --dim 768 >/dev/null";
        if (std::system(make.c_str()) != 0 || !makeCall(dir, "", 600))
            return {};
    }
    if (!makeCall(dir, "hour-", 3600))
        return {};
    return dir;
}

// The service over the fixture's pack in a temporary environment; with
// `cpus` held to the first that many CPUs this process may use (taskset).
class Service {
public:
    explicit Service(const fs::path& fixtureDir, const std::string& pack = "speech-ru-pack", int cpus = 0)
    {
        const fs::path models = env_.root() / "home/.local/share/ostrel/models";
        fs::create_directories(models);
        fs::create_directory_symlink(fixtureDir / "models" / pack, models / pack);
        pid_ = fork();
        if (pid_ == 0) {
            cpu_set_t mask;
            if (cpus > 0 && sched_getaffinity(0, sizeof mask, &mask) == 0) {
                cpu_set_t first;
                CPU_ZERO(&first);
                for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cpus; ++cpu)
                    if (CPU_ISSET(cpu, &mask)) {
                        CPU_SET(cpu, &first);
                        ++kept;
                    }
                if (sched_setaffinity(0, sizeof first, &first) != 0)
                    _exit(126);
            }
            execl(OSTREL_SERVICE_PROGRAM, OSTREL_SERVICE_PROGRAM, "--listen", socket().c_str(), nullptr);
            _exit(127);
        }
        // Up before the timing starts; waited for while it starts, as the application does.
        UnixLinkConnector::Options o;
        o.socketPath = socket();
        o.startingService = pid_;
        client_ = std::make_unique<ServiceClient>(std::make_shared<UnixLinkConnector>(o));
        client_->pingSync();
    }
    ~Service()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    ServiceClient& client() { return *client_; }
    double peakMiB() const { return double(peakKiB(pid_)) / 1024.0; }
    double cpuSeconds() const { return test::cpuSeconds(pid_).value_or(0); }
    const fs::path& root() const { return env_.root(); }

private:
    fs::path socket() const { return env_.root() / "run/s.sock"; }

    test::TempEnvironment env_;
    pid_t pid_ = -1;
    std::unique_ptr<ServiceClient> client_;
};

// A session of the call "<prefix>mic.m4a" + "<prefix>sys.m4a" in the
// service's environment, as the recorder leaves it; none when that fails.
std::optional<std::string> sessionOf(const Service& service, const fs::path& dir, const std::string& prefix)
{
    const fs::path root = service.root();
    fs::copy_file(dir / (prefix + "mic.m4a"), root / "mic.m4a");
    fs::copy_file(dir / (prefix + "sys.m4a"), root / "sys.m4a");
    const std::string finalize = "cd '" + root.string() + "' && " + test::ostrelctlPath().string()
        + " capture finalize mic.m4a sys.m4a '" + (root / "library").string() + "' --min 0 > session.txt";
    if (std::system(finalize.c_str()) != 0)
        return std::nullopt;
    std::string session = test::readFile(root / "session.txt");
    session.erase(session.find_last_not_of("\r\n") + 1);
    return session;
}

void BM_ServicePathFirstPrewarm(benchmark::State& state)
{
    const fs::path dir = fixture();
    if (dir.empty()) {
        state.SkipWithError("fixture generation failed");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir / "models/speech-ru-pack/compiled");
        Service service(dir);
        state.ResumeTiming();
        service.client().prewarmSync("gigaam");
        state.PauseTiming();
        peak = service.peakMiB();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ServicePathFirstPrewarm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int allowedCpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof mask, &mask) == 0 ? std::max(1, CPU_COUNT(&mask)) : 1;
}

// One transcription of the call "<prefix>mic.m4a" + "<prefix>sys.m4a" by a
// fresh service, diarization on, beside `others` busy programs; firstUse:
// the job compiles the pack itself. Answers the real-time factor.
double sessionRun(benchmark::State& state, const std::string& prefix, double seconds, bool firstUse,
                          int others = 0)
{
    const fs::path dir = fixture();
    if (dir.empty()) {
        state.SkipWithError("fixture generation failed");
        return 0;
    }
    if (firstUse)
        fs::remove_all(dir / "models/speech-ru-pack/compiled");
    else if (!fs::exists(dir / "models/speech-ru-pack/compiled"))
        Service(dir).client().prewarmSync("gigaam");
    double peak = 0;
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Service service(dir);
        const auto session = sessionOf(service, dir, prefix);
        if (!session) {
            state.SkipWithError("finalising the session failed");
            return 0;
        }
        // Bounded well past the slowest share the load leaves (a thirty-third).
        std::optional<test::BusyPrograms> load;
        if (others == 1)
            load.emplace(test::BusyPrograms::OneProgram{2 * allowedCpus()}, std::chrono::seconds(3600));
        else if (others > 1)
            load.emplace(std::max(1, others / allowedCpus()), std::chrono::seconds(3600));
        // The job starts on a machine already busy, as the user's would.
        if (load)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuBefore = service.cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        service.client().transcribeRecordedSync(*session, "ru", "gigaam", true);
        state.PauseTiming();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += service.cpuSeconds() - cpuBefore;
        load.reset();
        peak = service.peakMiB();
        state.ResumeTiming();
    }
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * seconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = peak;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    return wall / (double(state.iterations()) * seconds);
}

void BM_ServicePath10MinuteSession(benchmark::State& state)
{
    // 0: over the cache a prewarm made; 1: the first use compiles inside the job.
    sessionRun(state, "", 600, state.range(0) == 1);
}
BENCHMARK(BM_ServicePath10MinuteSession)->ArgName("first_use")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ServicePathOneHourSession(benchmark::State& state)
{
    sessionRun(state, "hour-", 3600, false);
}
BENCHMARK(BM_ServicePathOneHourSession)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The 10-minute session quiet (others: 0) and then beside busy programs:
// the loaded figures are over the quiet one of the same run.
void BM_ServicePath10MinuteSessionBesideOthers(benchmark::State& state)
{
    static std::optional<double> quietRtf;
    const int others = int(state.range(0));
    const double rtf = sessionRun(state, "", 600, false, others);
    if (others == 0)
        quietRtf = rtf;
    else if (quietRtf && *quietRtf > 0)
        state.counters["over_share"] = rtf / (double(others + 1) * *quietRtf);
}
BENCHMARK(BM_ServicePath10MinuteSessionBesideOthers)
    ->ArgName("others")
    ->Apply([](benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Arg(4 * allowedCpus()); })
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();


// The Whisper job at the size users run it: a stereo call (an hour; another
// length in seconds from OSTREL_BENCH_WHISPER_SECONDS, for a check of the
// benchmark itself) through the service path, diarization on, with a
// random-weight model of the catalogue model's turbo v3 shape (32 encoder
// and 4 decoder layers of 1,280, 20 heads, 128 mel bands, the v3
// vocabulary) that reads out a sentence of speech's length in every 30 s
// window whatever the audio (make_whisper_model.py --reading): the work is
// a real call's, one encoder run and about a hundred token steps a
// window, yet does not follow the audio. Beside it
// whisper.cpp's own whisper-cli on the same model, the same samples and the
// decoding options the engine maps to, channel after channel, at its best
// settings for the machine: of threads x processors (-t, -p) filling the
// CPUs, the fastest over the first two minutes of the call. The engine
// and the tool take turns, quiet and then beside one busy program of two
// threads a CPU in a session of its own. Each reports wall, CPU seconds and
// peak resident memory; "over_share" is the engine's loaded wall over the
// fair share's (its quiet CPU seconds at half the machine), and the label
// says what the engine chose (its log's side-by-side lines). The model
// (1.6 GB) and the call are made once per build folder.
int whisperCallSeconds()
{
    const char* given = std::getenv("OSTREL_BENCH_WHISPER_SECONDS");
    return given && std::atoi(given) > 0 ? std::atoi(given) : 3600;
}

// The model's shape: the turbo one, or with OSTREL_BENCH_WHISPER_SHAPE=small
// the same structure at a width of 64 (a check of the benchmark itself on
// a machine too busy for the full shape's minutes a window).
std::string whisperShape()
{
    const char* given = std::getenv("OSTREL_BENCH_WHISPER_SHAPE");
    return given && std::string(given) == "small" ? "small" : "turbo";
}

const std::string whisperPack = "speech-multi-pack";

// build/bench-service/whisper: "models/speech-multi-pack" with the turbo-shaped
// model, and the call "w<seconds>-{mic,sys}.{m4a,wav}".
fs::path whisperFixture(int seconds)
{
    const std::string shape = whisperShape();
    const fs::path dir = fs::path(OSTREL_BUILD_DIR) / "bench-service" / (shape == "turbo" ? "whisper" : "whisper-" + shape);
    if (!fs::exists(dir / "reading-model-ready")) {
        const fs::path pack = dir / "models" / whisperPack;
        fs::remove_all(pack);
        fs::create_directories(pack);
        for (const char* marker : {"tokenizer.json", "tokenizer_config.json"})
            std::ofstream(pack / marker) << "{}";
        const std::string make = "/usr/bin/python3 " + std::string(OSTREL_SOURCE_DIR)
            + "/scripts/ml/make_whisper_model.py '" + (pack / "ggml-model.bin").string()
            + (shape == "turbo" ? "' --shape turbo"
                                : "' --state 64 --heads 2 --encoder-layers 4 --decoder-layers 2 --mels 128 --vocab 51866")
            + " --reading && touch '" + (dir / "reading-model-ready").string() + "'";
        if (std::system(make.c_str()) != 0)
            return {};
    }
    if (!makeCall(dir, "w" + std::to_string(seconds) + "-", seconds, true))
        return {};
    return dir;
}

struct Figures {
    double wall = 0;
    double cpu = 0;
    double peakMiB = 0;
};

// The service's log lines that say how a Whisper job ran its stretches:
// the calls' side-by-side choices, and how many stretches (of both
// channels, which run at once) started on each team size.
std::string chosenStretches(const fs::path& root)
{
    std::string chosen;
    std::map<std::string, int> teams;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == "ostrel.log") {
            std::istringstream lines(test::readFile(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                const auto at = line.find("whisper: ");
                if (at == std::string::npos)
                    continue;
                if (line.find("side by side") != std::string::npos)
                    chosen += (chosen.empty() ? "" : "; ") + line.substr(at + 9);
                else if (const auto team = line.find(" on up to "); team != std::string::npos
                         && line.find("whisper: stretch ") != std::string::npos)
                    ++teams[line.substr(team + 10)];
            }
        }
    std::string started;
    for (const auto& [team, count] : teams)
        started += (started.empty() ? "" : ", ") + std::to_string(count) + " on up to " + team;
    return (chosen.empty() ? "one stretch at a time a call" : chosen) + " (stretches: " + started + ")";
}

// What runs beside a measured Whisper job, each busy program in a session
// of its own: one program of two threads a CPU, or four programs a CPU.
enum class Beside { nothing, oneProgram, manyPrograms };

void busyBeside(Beside beside, std::optional<test::BusyPrograms>& load)
{
    if (beside == Beside::oneProgram)
        load.emplace(test::BusyPrograms::OneProgram{2 * allowedCpus()}, std::chrono::seconds(4 * 3600));
    else if (beside == Beside::manyPrograms)
        load.emplace(4, std::chrono::seconds(4 * 3600));
    if (load)
        std::this_thread::sleep_for(std::chrono::seconds(1)); // a machine already busy, as the user's would be
}

// The call transcribed by a fresh service (held to `cpus` when given).
std::optional<Figures> whisperEngineRun(const fs::path& dir, const std::string& prefix, Beside beside,
                                        std::string& chosen, int cpus = 0)
{
    Service service(dir, whisperPack, cpus);
    const auto session = sessionOf(service, dir, prefix);
    if (!session)
        return std::nullopt;
    std::optional<test::BusyPrograms> load;
    busyBeside(beside, load);
    Figures f;
    const double cpuBefore = service.cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    service.client().transcribeRecordedSync(*session, "en", "whisper", true);
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = service.cpuSeconds() - cpuBefore;
    f.peakMiB = service.peakMiB();
    chosen = chosenStretches(service.root());
    return f;
}

#ifdef OSTREL_WHISPER_CLI
// whisper-cli over both channels in turn, `threads` x `processors`; wall
// and CPU summed, the larger peak.
std::optional<Figures> whisperToolRun(const fs::path& dir, const std::string& prefix, int threads, int processors,
                                      Beside beside)
{
    std::optional<test::BusyPrograms> load;
    busyBeside(beside, load);
    Figures f;
    for (const char* channel : {"mic", "sys"}) {
        // The engine's mapping: greedy with best_of 5 (-bs 1; the tool's
        // default is a beam search), fallback +0.2, entropy 2.4,
        // log-probability -1, no-speech 0.6, token timestamps, flash
        // attention, no earlier text as prompt (the tool's only way).
        std::vector<std::string> args{OSTREL_WHISPER_CLI, "-m", (dir / "models" / whisperPack / "ggml-model.bin").string(),
            "-f", (dir / (prefix + channel + ".wav")).string(), "-l", "en", "-t", std::to_string(threads), "-p",
            std::to_string(processors), "-bs", "1", "-bo", "5", "-tp", "0", "-tpi", "0.2", "-et", "2.4", "-lpt", "-1",
            "-nth", "0.6", "-fa", "-ojf", "-of", (dir / "cli-out").string(), "-np"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The tool's OpenMP threads wait at ggml's barriers as the service's
        // do (ThreadWaits, unless the user chose): by default libgomp spins
        // some 3 ms at each, which beside other work keeps a CPU from the
        // threads being waited for.
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e)
            variables.emplace_back(*e);
        if (!std::getenv("GOMP_SPINCOUNT") && !std::getenv("OMP_WAIT_POLICY"))
            variables.emplace_back("GOMP_SPINCOUNT=10000");
        std::vector<char*> environment;
        for (auto& v : variables)
            environment.push_back(v.data());
        environment.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execve(argv[0], argv.data(), environment.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        f.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        f.peakMiB = std::max(f.peakMiB, double(usage.ru_maxrss) / 1024.0);
    }
    return f;
}
#endif

// "<name>_s", "<name>_cpu_s" and "<name>_peak_MiB".
void report(benchmark::State& state, const std::string& name, const Figures& f)
{
    state.counters[name + "_s"] = f.wall;
    state.counters[name + "_cpu_s"] = f.cpu;
    state.counters[name + "_peak_MiB"] = f.peakMiB;
}

// The call's folder (made on first use) and its files' prefix; an empty
// folder, the benchmark skipped, when it cannot be made.
fs::path whisperCall(benchmark::State& state, std::string& prefix)
{
    const int seconds = whisperCallSeconds();
    prefix = "w" + std::to_string(seconds) + "-";
    const fs::path dir = whisperFixture(seconds);
    if (dir.empty())
        state.SkipWithError("fixture generation failed (python3-numpy, espeak-ng and sox are needed)");
    return dir;
}

void BM_ServicePathWhisperTurboCall(benchmark::State& state)
{
    const int seconds = whisperCallSeconds();
    std::string prefix;
    const fs::path dir = whisperCall(state, prefix);
    if (dir.empty())
        return;
#ifdef OSTREL_WHISPER_CLI
    if (!fs::exists(OSTREL_WHISPER_CLI)) {
        state.SkipWithError("whisper-cli is not built: cmake --build <build> --target whisper-cli");
        return;
    }
    // The tool's best settings here: threads x processors filling the CPUs,
    // over the call's first two minutes (four windows a channel, one for
    // each of four processors). A file of their own: with processors the
    // tool splits the whole file and its duration option is not followed.
    const std::string first = prefix + "first-";
    for (const char* channel : {"mic", "sys"}) {
        const std::string cut = "sox '" + (dir / (prefix + channel + ".wav")).string() + "' '"
            + (dir / (first + channel + ".wav")).string() + "' trim 0 " + std::to_string(std::min(seconds, 120));
        if (std::system(cut.c_str()) != 0)
            return state.SkipWithError("sox could not cut the probe's stretch");
    }
    const int cpus = allowedCpus();
    int bestThreads = cpus, bestProcessors = 1;
    double bestWall = 0;
    for (const int processors : {1, 2, 4}) {
        if (processors > cpus)
            break;
        const auto probe = whisperToolRun(dir, first, cpus / processors, processors, Beside::nothing);
        if (!probe) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
        if (bestWall == 0 || probe->wall < bestWall) {
            bestWall = probe->wall;
            bestThreads = cpus / processors;
            bestProcessors = processors;
        }
    }
#endif
    std::string chosenQuiet, chosenLoaded;
    for (auto _ : state) {
        const auto quiet = whisperEngineRun(dir, prefix, Beside::nothing, chosenQuiet);
        if (!quiet) {
            state.SkipWithError("finalising the session failed");
            return;
        }
        report(state, "engine_quiet", *quiet);
#ifdef OSTREL_WHISPER_CLI
        const auto toolQuiet = whisperToolRun(dir, prefix, bestThreads, bestProcessors, Beside::nothing);
        if (!toolQuiet) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
        report(state, "tool_quiet", *toolQuiet);
        state.counters["tool_threads"] = bestThreads;
        state.counters["tool_processors"] = bestProcessors;
#endif
        const auto loaded = whisperEngineRun(dir, prefix, Beside::oneProgram, chosenLoaded);
        if (!loaded) {
            state.SkipWithError("finalising the session failed");
            return;
        }
        report(state, "engine_loaded", *loaded);
        state.counters["over_share"] = loaded->wall / (quiet->cpu / (double(allowedCpus()) / 2));
#ifdef OSTREL_WHISPER_CLI
        const auto toolLoaded = whisperToolRun(dir, prefix, bestThreads, bestProcessors, Beside::oneProgram);
        if (!toolLoaded) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
        report(state, "tool_loaded", *toolLoaded);
        state.counters["engine_over_tool_quiet"] = quiet->wall / toolQuiet->wall;
        state.counters["engine_over_tool_loaded"] = loaded->wall / toolLoaded->wall;
#endif
    }
    state.counters["call_s"] = seconds;
    state.SetLabel(whisperShape() + " shape; quiet: " + chosenQuiet + " | loaded: " + chosenLoaded);
}
BENCHMARK(BM_ServicePathWhisperTurboCall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same call beside many busy programs (four a CPU, each in a session of
// its own): the engine given the whole machine against the same job held to
// two CPUs (taskset), alternated twice. "whole_over_two" is the slower
// whole-machine run over the faster two-CPU one (goal: at most 1).
void BM_ServicePathWhisperBesideManyPrograms(benchmark::State& state)
{
    const int seconds = whisperCallSeconds();
    std::string prefix;
    const fs::path dir = whisperCall(state, prefix);
    if (dir.empty())
        return;
    std::string chosenWhole, chosenTwo;
    double slowestWhole = 0, fastestTwo = 0;
    for (auto _ : state) {
        for (int round = 1; round <= 2; ++round) {
            const auto whole = whisperEngineRun(dir, prefix, Beside::manyPrograms, chosenWhole);
            const auto two = whisperEngineRun(dir, prefix, Beside::manyPrograms, chosenTwo, 2);
            if (!whole || !two) {
                state.SkipWithError("finalising the session failed");
                return;
            }
            report(state, "whole_" + std::to_string(round), *whole);
            report(state, "two_cpus_" + std::to_string(round), *two);
            slowestWhole = std::max(slowestWhole, whole->wall);
            fastestTwo = fastestTwo == 0 ? two->wall : std::min(fastestTwo, two->wall);
        }
    }
    state.counters["whole_over_two"] = slowestWhole / fastestTwo;
    state.counters["call_s"] = seconds;
    state.SetLabel(whisperShape() + " shape; whole machine: " + chosenWhole + " | two CPUs: " + chosenTwo);
}
BENCHMARK(BM_ServicePathWhisperBesideManyPrograms)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

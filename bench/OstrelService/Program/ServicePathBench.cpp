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
#include <optional>
#include <sstream>
#include <thread>

#include <sched.h>
#include <signal.h>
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
// unless its marker is there.
bool makeCall(const fs::path& dir, const std::string& prefix, int seconds)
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
        + " && rm -r '" + work.string() + "' && touch " + marker;
    return std::system(make.c_str()) == 0;
}

// build/bench-service: "models/speech-ru-pack", the 10-minute call's two
// tracks (mic.m4a, sys.m4a) and the hour's (hour-mic.m4a, hour-sys.m4a).
fs::path fixture()
{
    const fs::path dir = fs::path(OSTREL_BUILD_DIR) / "bench-service";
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

// The service over the fixture's models in a temporary environment.
class Service {
public:
    explicit Service(const fs::path& fixtureDir)
    {
        const fs::path models = env_.root() / "home/.local/share/ostrel/models";
        fs::create_directories(models);
        fs::create_directory_symlink(fixtureDir / "models/speech-ru-pack", models / "speech-ru-pack");
        pid_ = fork();
        if (pid_ == 0) {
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
        const fs::path root = service.root();
        fs::copy_file(dir / (prefix + "mic.m4a"), root / "mic.m4a");
        fs::copy_file(dir / (prefix + "sys.m4a"), root / "sys.m4a");
        const std::string finalize = "cd '" + root.string() + "' && " + test::ostrelctlPath().string()
            + " capture finalize mic.m4a sys.m4a '" + (root / "library").string() + "' --min 0 > session.txt";
        if (std::system(finalize.c_str()) != 0) {
            state.SkipWithError("finalising the session failed");
            return 0;
        }
        std::string session = test::readFile(root / "session.txt");
        session.erase(session.find_last_not_of("\r\n") + 1);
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
        service.client().transcribeRecordedSync(session, "ru", "gigaam", true);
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

} // namespace

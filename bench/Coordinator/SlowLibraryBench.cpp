// How fast the status menu answers during the launch's resumption of
// interrupted sessions when the library lies on a slow disk (a USB stick, a
// network share): 1,500 ready sessions and 20 pending imports, every file
// opened below the library root taking 20 ms (50 reads a second: each
// meta.json, and each import's audio for its duration). The service refuses
// each job at once, so the walk goes on without waiting for transcriptions.
// From start on, the benchmark asks the main thread for a menu build every
// 50 ms for 10 s (the walk takes about 30 s) and reports the answer times:
// median, 90th percentile and maximum in ms. The figure to compare is the
// same file built on the code before the walk left the main thread, run
// beside this one. A second benchmark times a quit during those walks.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/CoordinatorFakes.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <fstream>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The slow disk: a delay before every open(2) of a path below `slowRoot`
// while `openDelayMs` is above 0. The same for any code that reads the
// library, old or new, without a seam of its own.
std::string slowRoot;
std::atomic<int> openDelayMs{0};

int slowOpen(const char* name, const char* path, int flags, mode_t mode)
{
    if (path && !slowRoot.empty() && std::string_view(path).starts_with(slowRoot)) {
        if (const int delay = openDelayMs.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    using Open = int (*)(const char*, int, ...);
    const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, name));
    return real(path, flags, mode);
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return slowOpen("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return slowOpen("open64", path, flags, mode);
}

namespace {

constexpr int readySessions = 1500;
constexpr int pendingImports = 20;

// The library, written once with the disk fast.
const fs::path& slowLibrary()
{
    static test::TempDir dir;
    static const fs::path root = dir / "Library";
    static const bool written = [] {
        for (int i = 0; i < readySessions + pendingImports; ++i) {
            const bool pending = i % (readySessions / pendingImports + 1) == 0;
            auto meta = test::pendingMeta();
            meta.id = "S" + std::to_string(i);
            meta.kind = pending ? SessionKind::dropped : SessionKind::recorded;
            if (!pending)
                meta.transcript.status = SessionMeta::Transcript::Status::ready;
            const fs::path folder = root / ("Session " + std::to_string(i));
            fs::create_directories(folder);
            SessionMetaFile::write(folder, meta);
            if (pending)
                std::ofstream(folder / "source.m4a") << "audio";
        }
        return true;
    }();
    (void)written;
    return root;
}

// The imports seam: the duration probe opens the audio, as the media layer does.
struct ProbingImports : AppImports {
    void createDropHandler(const Surroundings&) override { }
    void importFiles(const std::vector<Path>&) override { }
    double audioDuration(const Path& source) override
    {
        if (const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            ::close(fd);
        return 0;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(p * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// One launch over the slow library with consent: the queues, the
// coordinator's surroundings and the coordinator, started on `main`. The
// workers are held apart so that a benchmark can time their joins.
struct SlowLaunch {
    SlowLaunch(const fs::path& root, const AppStrings& strings, const WallClock& clock)
    {
        EULAAcceptance::recordAcceptance(defaults, std::chrono::system_clock::now());
        defaults.set(AppCoordinator::onboardingDoneKey, true);
        const auto quiet = around.coordinatorSeams();
        auto environment = around.environment(main, *worker, clock, strings, defaults, root);
        environment.sessionWorker = sessions.get();
        main.sync([&] {
            coordinator = std::make_unique<AppCoordinator>(std::move(environment),
                AppCoordinator::Seams{
                    .launch = quiet.launch,
                    .imports = imports,
                    .transcripts = quiet.transcripts,
                    .alerts = quiet.alerts,
                    .makeCapture = quiet.makeCapture,
                    .windows = quiet.windows,
                });
            coordinator->start();
        });
    }
    ~SlowLaunch()
    {
        main.sync([&] { coordinator.reset(); });
    }
    SlowLaunch(const SlowLaunch&) = delete;
    SlowLaunch& operator=(const SlowLaunch&) = delete;

    // Before `around`: the service client's thread may post to main while it goes.
    SerialQueue main{"bench.main"};
    std::unique_ptr<SerialQueue> worker = std::make_unique<SerialQueue>("bench.library");
    std::unique_ptr<SerialQueue> sessions = std::make_unique<SerialQueue>("bench.sessions");
    InMemoryUserDefaults defaults;
    test::QuietSurroundings around;
    ProbingImports imports;
    std::unique_ptr<AppCoordinator> coordinator;
};

// Arguments: the delay of one open in ms, the window in seconds.
void MenuAnswerDuringTheLaunchWalkOnASlowLibrary(benchmark::State& state)
{
    const fs::path root = slowLibrary();
    slowRoot = root.string();
    const AppStrings strings = AppStrings::loadBundled("en");
    ManualWallClock clock;
    std::vector<double> answers;
    for (auto _ : state) {
        openDelayMs = static_cast<int>(state.range(0));
        SlowLaunch launch(root, strings, clock);
        const auto started = Clock::now();
        while (Clock::now() - started < std::chrono::seconds(state.range(1))) {
            const auto asked = Clock::now();
            launch.main.sync([&] { benchmark::DoNotOptimize(launch.coordinator->menu().menuNeedsUpdate().size()); });
            answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A fast disk again, so the queued reads end soon.
        openDelayMs = 0;
    }
    state.counters["answers"] = double(answers.size());
    state.counters["median_ms"] = percentile(answers, 0.5);
    state.counters["p90_ms"] = percentile(answers, 0.9);
    state.counters["max_ms"] = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
}
BENCHMARK(MenuAnswerDuringTheLaunchWalkOnASlowLibrary)
    ->Args({20, 10})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: the delay of one open in ms (50: twenty reads a second, as the
// slowest disks), the seconds from the start to the quit. How long the quit
// takes: from the request on the main thread through the coordinator's end
// to both workers joined, as the program's teardown does. The library scan
// and the resumption's walk both run then; before the scans took a stop
// this took minutes.
void QuitDuringTheLaunchWalkOnASlowLibrary(benchmark::State& state)
{
    const fs::path root = slowLibrary();
    slowRoot = root.string();
    const AppStrings strings = AppStrings::loadBundled("en");
    ManualWallClock clock;
    double quitMs = 0;
    for (auto _ : state) {
        openDelayMs = static_cast<int>(state.range(0));
        SlowLaunch launch(root, strings, clock);
        std::this_thread::sleep_for(std::chrono::seconds(state.range(1)));
        const auto asked = Clock::now();
        launch.main.sync([&] {
            launch.coordinator->prepareToTerminate();
            launch.coordinator.reset();
        });
        launch.worker.reset();
        launch.sessions.reset();
        quitMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        openDelayMs = 0;
    }
    state.counters["quit_ms"] = quitMs;
}
BENCHMARK(QuitDuringTheLaunchWalkOnASlowLibrary)
    ->Args({50, 8})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

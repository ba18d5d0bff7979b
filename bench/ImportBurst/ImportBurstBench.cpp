// N files taken at once (a command line, a drop) through the real
// DropHandler, its worker and the Qt main loop, each file a job whose status
// the status window shows (no tray host) through AppActivity,
// MenuBarController and QtTrayPresenter. Reported: the time until every
// import is handed over; how late a 10 ms Qt timer runs meanwhile (a bus
// call waits on the loop the same way), beside the same timer with nothing
// importing; and the window layouts the burst took, beside what one layout
// costs times the three a file that a refresh per push would take.
#include "OstrelApp/AppActivity.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Desktop/QtMainExecutor.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Views/QtTrayPresenter.hpp"
#include "OstrelApp/Views/StatusWindow.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void application()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::desktopTestApp();
}

class NoViewer final : public FileViewer {
public:
    void reveal(const fs::path&) override {}
};

// A 10 ms Qt timer that keeps how late its worst tick came.
class LoopBeat {
public:
    LoopBeat()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worstMs_ = std::max(worstMs_, double(since_.nsecsElapsed()) / 1e6 - 10);
            since_.restart();
        });
        since_.start();
        timer_.start();
    }
    double worstLateMs() const { return worstMs_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    double worstMs_ = 0;
};

// Runs an event loop, as the program's, until done() holds.
template <class Done>
void runLoopUntil(Done done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    if (!done())
        loop.exec();
}

void ManyFilesTakenAtOnce(benchmark::State& state)
{
    application();
    const int count = int(state.range(0));
    test::TempEnvironment env;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(env.root() / "inbox" / ("call " + std::to_string(i) + ".wav"));
        test::writeFile(files.back(), "audio of call " + std::to_string(i));
    }
    const AppStrings strings = AppStrings::loadBundled("en");
    QtMainExecutor main;
    MenuBarController controller(strings, WallClock::system(), main);
    controller.setModelsRoot(fs::path("/nonexistent-models"));
    QtTrayPresenter presenter(controller, [] { return false; });
    controller.install(presenter);
    AppActivity activity([&](const AppStatus& status) { controller.setStatus(status); });
    InMemorySettingsStore settings;
    NoViewer viewer;

    double tookMs = 0, worstLate = 0, worstIdle = 0;
    int layouts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path library = env.root() / "library";
        fs::remove_all(library);
        SerialQueue worker("bench.burst.worker");
        int ended = 0;
        const auto end = [&](const fs::path& folder) {
            activity.jobEnded(folder);
            if (++ended == count)
                activity.batchEnded();
        };
        std::optional<DropHandler> handler;
        handler.emplace(DropHandler::Dependencies{
            .main = main,
            .worker = worker,
            .settings = settings,
            .libraryRoot = [&] { return library; },
            .cachesRoot = env.root() / "caches",
            .index = std::make_shared<LibraryIndex>(library),
            .presentDuplicateAlert = [](const std::string&) { return DropHandler::DuplicateChoice::addAsNew; },
            .viewer = viewer,
            .callbacks = {.onStarted =
                              [&](const fs::path& folder) {
                                  activity.jobEntered(folder);
                                  return TranscriptionJob{.folder = folder};
                              },
                          .onCreated = [&](const TranscriptionJob& job, const std::string&, double,
                                           const OstrelSettings&) { end(job.folder); },
                          .onFinished = [&](const TranscriptionJob& job, DropHandler::Result) { end(job.folder); }},
            .duration = [](const fs::path&) { return 0.0; },
        });
        const int layoutsBefore = presenter.viewRefreshes();
        state.ResumeTiming();

        const auto began = Clock::now();
        std::optional<LoopBeat> beat(std::in_place);
        handler->handle(files);
        runLoopUntil([&] { return ended == count; });
        const auto took = Clock::now() - began;

        state.PauseTiming();
        worstLate = std::max(worstLate, beat->worstLateMs());
        beat.reset();
        tookMs = std::max(tookMs, std::chrono::duration<double, std::milli>(took).count());
        layouts = std::max(layouts, presenter.viewRefreshes() - layoutsBefore);
        runLoopUntil([&] { return !presenter.refreshPending(); });
        // The same loop with nothing to do, for as long.
        LoopBeat idle;
        const auto idleEnd = Clock::now() + took;
        runLoopUntil([&] { return Clock::now() >= idleEnd; });
        worstIdle = std::max(worstIdle, idle.worstLateMs());
        handler.reset();
        worker.sync([] {});
        state.ResumeTiming();
    }

    // One layout of the status window, as a refresh per push would run three a file.
    StatusWindow* window = presenter.statusWindow();
    constexpr int samples = 200;
    QElapsedTimer layoutClock;
    layoutClock.start();
    for (int i = 0; i < samples; ++i) {
        controller.setStatus(AppStatus::transcribing(i, samples, "call " + std::to_string(i), 0));
        if (window)
            window->refresh();
    }
    const double layoutMs = double(layoutClock.nsecsElapsed()) / 1e6 / samples;

    state.counters["files"] = count;
    state.counters["took_ms"] = tookMs;
    state.counters["loop_worst_late_ms"] = worstLate;
    state.counters["idle_loop_worst_late_ms"] = worstIdle;
    state.counters["window_layouts"] = layouts;
    state.counters["layout_per_push_ms"] = layoutMs * 3 * count;
}
BENCHMARK(ManyFilesTakenAtOnce)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

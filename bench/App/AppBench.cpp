// The application frame's timing goals, each beside a floor measured in the
// same run:
//   post-to-run latency of QtMainExecutor from a worker, median < 50 µs
//     (floor: a bare queued QMetaObject::invokeMethod to the main thread);
//   10,000 postAfter with half cancelled, posted and run, < 20 ms
//     (floor: the same tasks through a ManualExecutor, no loop);
//   status text plus tooltip, < 20 µs (floor: snprintf of the same format).
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/QtMainExecutor.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace ostrel;
using Clock = std::chrono::steady_clock;

namespace {

QCoreApplication& app()
{
    // Built on first call and never destroyed, so every benchmark here shares one application
    // object; argc and argv are static because QCoreApplication keeps references to them for its
    // whole life.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Median latency of `hop` carrying one task from a worker thread to the main
// loop: the worker stamps and hops; the main thread stamps on arrival.
template <class Hop>
double medianLatencyMicros(int samples, Hop hop)
{
    std::vector<double> latencies;
    latencies.reserve(size_t(samples));
    std::atomic<bool> arrived{false};
    Clock::time_point sent;
    for (int i = 0; i < samples; ++i) {
        // Reset for each sample so the wait below stops only when this sample's task has run.
        arrived = false;
        std::thread worker([&] {
            // Stamped inside the worker, so starting the thread is not part of the measured
            // latency.
            sent = Clock::now();
            hop([&] {
                latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                arrived = true;
            });
        });
        // WaitForMoreEvents blocks until some event arrives, which need not be this task, hence
        // the loop on the flag.
        while (!arrived)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Joined before the next sample so no worker is still writing `sent` when the next one
        // starts.
        worker.join();
    }
    // Partial sort to the middle only: with 500 samples the value at index 250 is returned, the
    // upper of the two middle ones.
    std::nth_element(latencies.begin(), latencies.begin() + long(latencies.size() / 2), latencies.end());
    return latencies[latencies.size() / 2];
}

void PostToRunLatency(benchmark::State& state)
{
    // Makes sure the application exists before the executor is built.
    app();
    QtMainExecutor executor;
    QObject receiver;
    double executorMedian = 0, floorMedian = 0;
    for (auto _ : state) {
        // Each iteration overwrites the medians, so the counters report the last of the three
        // iterations.
        executorMedian = medianLatencyMicros(500, [&](auto task) { executor.post(task); });
        floorMedian = medianLatencyMicros(500, [&](auto task) {
            // The floor queues the functor to an object of the main thread, with no executor in
            // between.
            QMetaObject::invokeMethod(&receiver, task, Qt::QueuedConnection);
        });
    }
    state.counters["median_us"] = executorMedian;
    state.counters["floor_invokeMethod_us"] = floorMedian;
    state.counters["goal_us"] = 50;
}
BENCHMARK(PostToRunLatency)->Iterations(3)->Unit(benchmark::kMillisecond);

template <class Run>
void tenThousandHalfCancelled(Executor& executor, Run runAll)
{
    std::vector<TaskHandle> handles;
    handles.reserve(10000);
    int ran = 0;
    for (int i = 0; i < 10000; ++i)
        handles.push_back(executor.postAfter(std::chrono::microseconds(i % 100), [&ran] { ++ran; }));
    for (int i = 0; i < 10000; i += 2)
        handles[size_t(i)].cancel();
    runAll([&] { return ran == 5000; });
    benchmark::DoNotOptimize(ran);
}

void PostAfterTenThousandHalfCancelled(benchmark::State& state)
{
    app();
    QtMainExecutor executor;
    for (auto _ : state) {
        tenThousandHalfCancelled(executor, [](auto done) {
            // Keeps running the loop until exactly the 5000 uncancelled tasks have counted
            // themselves.
            while (!done())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
    }
    state.counters["goal_ms"] = 20;
}
BENCHMARK(PostAfterTenThousandHalfCancelled)->Unit(benchmark::kMillisecond);

void PostAfterTenThousandHalfCancelledFloorManual(benchmark::State& state)
{
    ManualExecutor executor;
    for (auto _ : state) {
        tenThousandHalfCancelled(executor, [&](auto done) {
            // One millisecond passes the longest delay of 99 µs; if the 5000 tasks have not all
            // run by then the floor aborts rather than report a time for less work.
            executor.advance(std::chrono::milliseconds(1));
            if (!done())
                std::abort();
        });
    }
}
BENCHMARK(PostAfterTenThousandHalfCancelledFloorManual)->Unit(benchmark::kMillisecond);

void StatusTextAndTooltip(benchmark::State& state)
{
    const AppStrings strings = AppStrings::loadBundled("ru");
    // A fixed wall clock, so the elapsed time in the status is the same on every run.
    ManualWallClock clock(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
    ManualExecutor executor;
    MenuBarController controller(strings, clock, executor);
    controller.setActiveModel("GigaAM v3");
    // Started 125 s before now: 125 / 60 = 2 and 125 % 60 = 5, the same 2:05 the snprintf floor
    // prints.
    controller.setStatus(AppStatus::recording(clock.now() - std::chrono::seconds(125), "call"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.statusText());
        benchmark::DoNotOptimize(controller.tooltip());
    }
    state.counters["goal_us"] = 20;
}
BENCHMARK(StatusTextAndTooltip)->Unit(benchmark::kMicrosecond);

void StatusTextFloorSnprintf(benchmark::State& state)
{
    char buffer[128];
    long long seconds = 125;
    for (auto _ : state) {
        // The format is the floor's version of the recording status, with the minutes and the
        // seconds padded to two digits.
        std::snprintf(buffer, sizeof buffer, "Запись %lld:%02lld - %s", seconds / 60, seconds % 60, "call");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(StatusTextFloorSnprintf)->Unit(benchmark::kMicrosecond);

} // namespace

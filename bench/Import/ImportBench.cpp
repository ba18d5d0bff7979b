// A 2 GB import through the real DropHandler (real worker, main executor on
// its own thread): how fast the worker hashes it, and how late a 10 ms
// heartbeat on the main executor runs while it is hashed, copied and handed
// to the transcription flow (whose sending is the same for every job). Reported in the same run beside their goals (400 MB/s,
// 50 ms): the same file hashed alone, and the heartbeat with nothing importing.
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "Support/Heartbeat.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t fileBytes = 2ull << 30;

class NoViewer final : public FileViewer {
public:
    void reveal(const fs::path&) override {}
};

// Random bytes (a 1 MiB block over and over), so nothing compresses or is sparse.
void writeSource(const fs::path& file)
{
    std::string block(1 << 20, '\0');
    std::mt19937_64 random(7);
    for (auto& c : block)
        c = char(random());
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t written = 0; written < fileBytes; written += block.size())
        out.write(block.data(), std::streamsize(block.size()));
}

double megabytesPerSecond(Clock::duration took)
{
    return double(fileBytes) / 1e6 / std::chrono::duration<double>(took).count();
}

void ImportOfTwoGigabytes(benchmark::State& state)
{
    test::TempEnvironment env;
    const fs::path source = env.root() / "long call.wav";
    writeSource(source);
    double importRate = 0, aloneRate = 0, worstImporting = 0, worstIdle = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path library = env.root() / "library";
        fs::remove_all(library);
        SerialQueue main("bench.import.main");
        SerialQueue worker("bench.import.worker");
        const auto index = std::make_shared<LibraryIndex>(library);
        InMemorySettingsStore settings;
        NoViewer viewer;
        std::promise<void> started, finished;
        Clock::time_point startedAt;
        std::optional<DropHandler> handler;
        main.sync([&] {
            handler.emplace(DropHandler::Dependencies{
                .main = main,
                .worker = worker,
                .settings = settings,
                .libraryRoot = [&] { return library; },
                .cachesRoot = env.root() / "caches",
                .index = index,
                .presentDuplicateAlert = [](const std::string&) { return DropHandler::DuplicateChoice::addAsNew; },
                .viewer = viewer,
                .callbacks = {.onStarted =
                                  [&](const fs::path& folder) {
                                      startedAt = Clock::now();
                                      started.set_value();
                                      return TranscriptionJob{.folder = folder};
                                  },
                              .onCreated = [&](const TranscriptionJob&, const std::string&, double,
                                               const OstrelSettings&) { finished.set_value(); },
                              .onFinished = [&](const TranscriptionJob&, DropHandler::Result) { finished.set_value(); }},
                .duration = [](const fs::path&) { return 0.0; },
            });
        });
        state.ResumeTiming();

        test::Heartbeat importing(main);
        const auto began = Clock::now();
        main.sync([&] {
            importing.start();
            handler->handle({source});
        });
        started.get_future().wait();
        finished.get_future().wait();
        const auto took = Clock::now() - began;
        importing.stop();

        state.PauseTiming();
        importRate = std::min(importRate > 0 ? importRate : 1e12, megabytesPerSecond(startedAt - began));
        worstImporting = std::max(worstImporting, importing.worstLateMs());
        // The same file hashed alone, and the heartbeat with nothing to do for as long.
        const auto hashBegan = Clock::now();
        if (!Sha256::ofFile(source))
            state.SkipWithError("the file could not be hashed");
        aloneRate = std::max(aloneRate, megabytesPerSecond(Clock::now() - hashBegan));
        test::Heartbeat idle(main);
        main.sync([&] { idle.start(); });
        std::this_thread::sleep_for(took);
        idle.stop();
        worstIdle = std::max(worstIdle, idle.worstLateMs());
        main.sync([&] { handler.reset(); });
        worker.sync([] {});
        state.ResumeTiming();
    }
    state.counters["import_hash_MBps"] = importRate;
    state.counters["goal_MBps"] = 400;
    state.counters["hash_alone_MBps"] = aloneRate;
    state.counters["heartbeat_worst_late_ms"] = worstImporting;
    state.counters["goal_ms"] = 50;
    state.counters["idle_heartbeat_worst_late_ms"] = worstIdle;
    // Kept as counters rather than an error, so a miss still shows its figures.
    state.counters["hash_goal_met"] = importRate >= 400 ? 1 : 0;
    state.counters["heartbeat_goal_met"] = worstImporting <= 50 ? 1 : 0;
}
BENCHMARK(ImportOfTwoGigabytes)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace

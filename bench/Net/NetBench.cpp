// Hashing speed and memory of Sha256::ofFile, and download speed from a
// loopback server through the whole downloader (temp file, fsync, rename).
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "OstrelPlatform/Net/HuggingFaceModelDownloader.hpp"
#include "Support/TempEnvironment.hpp"
#include "../../tests/OstrelPlatform/Net/HubServer.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// 256 << 20 is 268,435,456 bytes (256 MiB), the size of both the hashed file and the served model.
constexpr size_t fileBytes = 256u << 20;

// Returns the process's resident set in KiB, or 0 if no VmRSS line is found.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        // Skips the rest of a line whose key is not VmRSS, so the next read starts at the next
        // key.
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Each byte depends only on its index, so every call yields the same content.
std::string pattern(size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char((i * 2654435761u) >> 13);
    return data;
}

void BM_Sha256OfFile(benchmark::State& state)
{
    test::TempDir tmp;
    {
        std::ofstream out(tmp / "big", std::ios::binary);
        const std::string chunk = pattern(1 << 20);
        // 256 MiB / 1 MiB gives 256 chunk writes.
        for (size_t i = 0; i < fileBytes / chunk.size(); ++i)
            out << chunk;
    }
    // Taken after the file is written, so the growth counts only memory held while hashing.
    const long before = residentKiB();
    long peak = before;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sha256::ofFile(tmp / "big"));
        peak = std::max(peak, residentKiB());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
    state.counters["rss_growth_KiB"] = double(peak - before);
}
BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond);

void BM_DownloadFromLoopback(benchmark::State& state)
{
    test::TempDir tmp;
    test::HubServer hub;
    const std::string repo = "vendrix/bench";
    hub.listing(repo, nlohmann::json::array({{{"type", "file"}, {"path", "model.bin"}, {"size", fileBytes}}}));
    hub.file(repo, "model.bin", {pattern(fileBytes)});
    HuggingFaceModelDownloader downloader(tmp.path(), hub.base());
    for (auto _ : state) {
        downloader.downloadModel(repo, tmp / "pack");
        state.PauseTiming();
        // Removes the pack outside the timed part, so each round downloads into an empty folder.
        fs::remove_all(tmp / "pack");
        state.ResumeTiming();
    }
    // Lets the library report throughput in bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
}
BENCHMARK(BM_DownloadFromLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

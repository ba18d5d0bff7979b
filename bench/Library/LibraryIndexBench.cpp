// Rebuilding an index of 1,000 session folders (goal: under 200 ms, warm
// cache) and a recent(10) query (goal: under 1 ms).
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

// 1,000 session folders, made once per process.
const test::TempDir& library()
{
    static const test::TempDir* root = [] {
        auto* dir = new test::TempDir;
        for (int i = 0; i < 1000; ++i) {
            SessionMeta m;
            m.id = "s" + std::to_string(i);
            m.createdAt = SessionDate(std::chrono::seconds(1781013959 + (i * 7919) % 100000));
            m.language = "ru";
            m.source.sha256 = std::string(60, 'a') + std::to_string(1000 + i);
            m.audio = {"m4a", 2, "L=mic R=system", 48000, 128};
            const auto folder = dir->path() / m.id;
            std::filesystem::create_directory(folder);
            SessionMetaFile::write(folder, m);
        }
        return dir;
    }();
    return *root;
}

void Rebuild1000(benchmark::State& state)
{
    LibraryIndex index(library().path());
    index.rebuild(); // warm the file cache
    for (auto _ : state)
        index.rebuild();
}
BENCHMARK(Rebuild1000)->Unit(benchmark::kMillisecond);

void Recent10Of1000(benchmark::State& state)
{
    LibraryIndex index(library().path());
    index.rebuild();
    for (auto _ : state)
        benchmark::DoNotOptimize(index.recent(10));
}
BENCHMARK(Recent10Of1000)->Unit(benchmark::kMicrosecond);

} // namespace

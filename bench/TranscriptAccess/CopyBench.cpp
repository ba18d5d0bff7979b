// Copying a 1 MB transcript (find, guard, read, plain + RTF) on the main
// thread: goal < 20 ms. Floors in the same run: reading and validating the
// file alone, and the RTF conversion alone.
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/TranscriptAccess/RtfWriter.hpp"
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// About 1 MB of replicas, mostly Cyrillic (two bytes a letter), as the service writes them.
struct Library {
    // Declared first so that root and folder, initialised from it, see an existing temporary
    // folder; member order decides this.
    test::TempDir dir;
    fs::path root = dir / "Library";
    fs::path folder = root / "2026-02-01_14-30-00_call";
    std::string text;

    Library()
    {
        text = "# Call\n\n";
        // Appends whole lines until the text reaches 1,000,000 bytes, so it ends slightly above
        // that; the minute field 10 + i % 50 runs from 10 to 59 and wraps, e.g. i = 50 gives
        // [00:10:00] again.
        for (int i = 0; text.size() < 1'000'000; ++i)
            text += "[00:" + std::to_string(10 + i % 50) + ":00] **Анна**: Добрый день, {коллеги}; "
                    "this is line " + std::to_string(i) + "\twith a tab \xF0\x9F\x99\x82\n\n";
        test::writeFile(folder / "transcript.md.txt", text);
    }
};

Library& library()
{
    // Built on first use and shared by all three benchmarks, so the file is written once per run.
    static Library instance;
    return instance;
}

struct Sink final : Clipboard {
    std::size_t bytes = 0;
    // Keeps only the combined size of plain and RTF text, which gives the loop a result to keep
    // alive.
    void setText(const std::string& plain, const std::string& rtf) override { bytes = plain.size() + rtf.size(); }
};

struct NoViewer final : FileViewer {
    void open(const fs::path&) override { }
    void reveal(const fs::path&) override { }
};

void BM_CopyTranscript1MB(benchmark::State& state)
{
    auto& lib = library();
    NoViewer viewer;
    Sink sink;
    ManualExecutor main;
    // The root lambda points access at the library folder created above.
    TranscriptAccess access({viewer, sink, main, [&] { return lib.root; }, nullptr, nullptr, nullptr});
    for (auto _ : state) {
        if (!access.copyTranscript(lib.folder))
            state.SkipWithError("copy refused");
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.counters["goal_ms"] = 20;
    // Counts the file's bytes per copy, so the throughput can be compared with the two floors.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lib.text.size()));
}
BENCHMARK(BM_CopyTranscript1MB)->Unit(benchmark::kMillisecond);

void BM_FloorReadAndValidate1MB(benchmark::State& state)
{
    auto& lib = library();
    for (auto _ : state) {
        auto file = TranscriptAccess::guardedTranscript(lib.folder, lib.root);
        auto text = TranscriptAccess::readTranscript(*file);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FloorReadAndValidate1MB)->Unit(benchmark::kMillisecond);

void BM_FloorRtf1MB(benchmark::State& state)
{
    auto& lib = library();
    for (auto _ : state) {
        // Converts the in-memory text, leaving out file reading and guarding.
        auto rtf = RtfWriter::fromPlainText(lib.text);
        benchmark::DoNotOptimize(rtf);
    }
}
BENCHMARK(BM_FloorRtf1MB)->Unit(benchmark::kMillisecond);

} // namespace

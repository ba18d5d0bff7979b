// The service's redactor over a two-hour call with a random-weight entity model
// (2 transformer layers of width 256, 30,000-token vocabulary) in float32 and
// bfloat16 on 1 and 4 runtime threads (the first redaction of each precision
// compiles its cache and is not timed).
#include "RussianTurns.hpp"

#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelService/Redaction/Redactor.hpp"

#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>

using namespace ostrel;

namespace {

void BM_ServiceRedactorTwoHoursRandomModel(benchmark::State& state)
{
    test::TempDir root;
    // The script writes a random-weight entity model into the catalog folder for ruNER under the
    // temporary root; a failure throws and stops the whole run rather than skipping.
    const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_ner_models.py' '"
        + ModelCatalog::modelDir(AuxModel::ruNER, root.path()).string() + "' --kind random --vocab-size 30000 --dim 256 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("model generation failed");
    // range(0) holds a ComputePrecision value, and its name goes both into the environment setting
    // and the label; the setting and the thread count are applied before the Redactor below is
    // built.
    const auto precision = ml::Precision::name(ml::ComputePrecision(state.range(0)));
    setenv(ml::Precision::environmentSetting, std::string(precision).c_str(), 1);
    state.SetLabel(std::string(precision));
    ml::MLRuntime::configureThreads(static_cast<int>(state.range(1)));

    TranscriptTimeline timeline;
    timeline.language = "ru";
    const auto texts = bench::russianTurns(2000);
    // 2,000 turns start 3.6 s apart and last 3 s each, so the last one begins at 7,196.4 s, about
    // two hours in.
    for (std::size_t i = 0; i < texts.size(); ++i)
        timeline.turns.push_back({3.6 * static_cast<double>(i), 3.6 * static_cast<double>(i) + 3, SpeakerLabel::me(), texts[i]});

    Redactor redactor(root.path());
    TranscriptTimeline warmUp;
    warmUp.language = "ru";
    warmUp.turns.push_back({0, 1, SpeakerLabel::me(), texts[0]});
    // A one-turn redaction first pays this precision's cache compilation, so the timed redaction
    // does not include it.
    redactor.redact(warmUp);
    for (auto _ : state) {
        const auto out = redactor.redact(timeline);
        // If the last engine reported is not the entity model, the time would measure a redaction
        // without it, so the run is marked as skipped.
        if (out.info.engines.back() != "ner-ru")
            state.SkipWithError("the entity model did not load");
        benchmark::DoNotOptimize(out);
    }
}
// Four precision and thread combinations, each run as one redaction repeated three times, with
// only the aggregates reported.
BENCHMARK(BM_ServiceRedactorTwoHoursRandomModel)
    ->ArgNames({"precision", "threads"})
    ->Args({int(ml::ComputePrecision::float32), 1})
    ->Args({int(ml::ComputePrecision::bfloat16), 1})
    ->Args({int(ml::ComputePrecision::float32), 4})
    ->Args({int(ml::ComputePrecision::bfloat16), 4})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

} // namespace

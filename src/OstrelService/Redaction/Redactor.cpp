#include "OstrelService/Redaction/Redactor.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"
#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Redaction/TimelineRedactor.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelService/Redaction/EnNERTagger.hpp"
#include "OstrelService/Redaction/RuNERModel.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// The names model runs on this thread's team: the cores other work leaves
// free of the runtime's count, asked again before each turn (a team waits
// for its slowest member at every step, so a busy machine gets a smaller
// one), as far as there is room; one thread again afterwards, so that no
// room stays promised to a job thread that waits for the next job.
struct Team {
    int size = 0;
    Team() { follow(); }
    ~Team() { ml::MLRuntime::setThreadsForThisThread(1); }
    void follow()
    {
        const int configured = ml::MLRuntime::configuredThreads();
        const int now = CpuLoad::teamNow(configured, configured);
        if (now != size)
            size = ml::MLRuntime::setThreadsForThisThread(now) == now ? now : 0;
    }
};

} // namespace

Redactor::Redactor(fs::path modelsRoot)
    : modelsRoot_(std::move(modelsRoot))
{
}

Redactor::~Redactor() = default;

void Redactor::load(const std::string& language)
{
    if (!redactionMayBeRussian(language))
        return;
    Team team;
    model_ = loadNamesModel();
    loaded_ = true;
}

std::unique_ptr<RuNERModel> Redactor::loadNamesModel() const
{
    if (!ModelCatalog::isPresent(AuxModel::ruNER, modelsRoot_))
        return nullptr;
    try {
        auto model = std::make_unique<RuNERModel>(ModelCatalog::modelDir(AuxModel::ruNER, modelsRoot_));
        ostrelLog("redactor: NER model computes in " + std::string(model->precisionName()));
        return model;
    } catch (const std::exception& e) {
        ostrelLog("redactor: NER model failed to load (" + std::string(e.what()) + ") - falling back to NLTagger");
        return nullptr;
    }
}

PipelineRedactor::Output Redactor::redact(const TranscriptTimeline& timeline)
{
    Team team;
    Output output;
    output.info.applied = true;
    output.info.engines = {"regex"};

    // A model load() made is used by this call and released with it.
    std::unique_ptr<RuNERModel> model = std::move(model_);
    const bool loaded = std::exchange(loaded_, false);
    std::optional<EnNERTagger> tagger;
    if (PlaceholderRenderer::isRussian(timeline.language)) {
        if (!loaded)
            model = loadNamesModel();
        if (model) {
            output.info.engines.push_back("ner-ru");
        } else {
            tagger.emplace(timeline.language);
            output.info.engines.push_back("nltagger-ru");
            ostrelLog("redactor: ru NER model not available, NLTagger fallback (reduced recall)");
        }
    } else {
        model.reset();
        tagger.emplace(timeline.language);
        output.info.engines.push_back("nltagger-en");
    }

    const StructuredPIIDetector structured(std::make_shared<PlatformDataDetector>(timeline.language));
    const auto spansFor = [&](std::string_view text) {
        if (model)
            team.follow();
        std::vector<RedactedSpan> spans = structured.detect(text);
        try {
            const auto names = model ? model->spans(text) : tagger->spans(text);
            spans.insert(spans.end(), names.begin(), names.end());
        } catch (const std::exception& e) {
            if (model)
                ostrelLog("redactor: NER inference failed on a turn (" + std::string(e.what())
                          + ") - structured-only for it");
            else
                ostrelLog("redactor: name tagger failed on a turn (" + std::string(e.what()) + ") - structured-only for it");
        }
        return spans;
    };
    auto result = TimelineRedactor::redact(timeline, spansFor);
    output.timeline = std::move(result.timeline);
    output.info.spans = std::move(result.spanCounts);
    return output;
}

} // namespace ostrel

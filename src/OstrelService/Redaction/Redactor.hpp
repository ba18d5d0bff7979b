// The service's personal-data redaction of a finished timeline: structured
// detection always ("regex"), plus one name detector chosen by language and
// pack presence: the Russian entity model ("ner-ru"), else the name tagger in
// Russian ("nltagger-ru") or English ("nltagger-en"). Never fails as a whole.
#pragma once

#include "OstrelService/Pipeline/PipelineRedactor.hpp"

#include <filesystem>

namespace ostrel {

class Redactor final : public PipelineRedactor {
public:
    // modelsRoot: where the entity pack is looked for (normally ModelCatalog::modelsRoot()).
    explicit Redactor(std::filesystem::path modelsRoot);

    // Entity-model errors cost only the text they happen on (structured spans
    // alone for it); a failing load falls back to the tagger. The entity model
    // is loaded for this call and released after it.
    Output redact(const TranscriptTimeline& timeline) override;

private:
    std::filesystem::path modelsRoot_;
};

} // namespace ostrel

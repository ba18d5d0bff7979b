// The service's personal-data redaction of a finished timeline: structured
// detection always ("regex"), plus one name detector chosen by language and
// pack presence: the Russian entity model ("ner-ru"), else the name tagger in
// Russian ("nltagger-ru") or English ("nltagger-en"). Never fails as a whole.
#pragma once

#include "OstrelService/Pipeline/PipelineRedactor.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace ostrel {

class RuNERModel;

class Redactor final : public PipelineRedactor {
public:
    // modelsRoot: where the entity pack is looked for (normally ModelCatalog::modelsRoot()).
    explicit Redactor(std::filesystem::path modelsRoot);
    ~Redactor() override;

    // Loads the entity model when a transcript of `language` may come out
    // Russian ("ru", or "auto": detection may find Russian), for the next
    // redact() to use; a failing load is logged and that call takes the tagger.
    void load(const std::string& language) override;
    // Entity-model errors cost only the text they happen on (structured spans
    // alone for it); a failing load falls back to the tagger. The entity model
    // (load()'s, else one loaded here when the transcript is Russian) is
    // released when the call ends.
    Output redact(const TranscriptTimeline& timeline) override;

private:
    // The entity model, or nothing when its pack is missing or fails to load.
    std::unique_ptr<RuNERModel> loadNamesModel() const;

    std::filesystem::path modelsRoot_;
    std::unique_ptr<RuNERModel> model_; // load()'s, until redact() takes it
    bool loaded_ = false;               // load() chose for the next redact()
};

} // namespace ostrel

// The service's personal-data redaction of a finished timeline: structured
// detection always ("regex"), plus one name detector chosen by language and
// pack presence: the Russian entity model ("ner-ru"), else the name tagger in
// Russian ("nltagger-ru") or English ("nltagger-en"). Never fails as a whole.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <filesystem>

namespace ostrel {

// Where the entity pack lives and whether it is installed: the seam to the
// model catalogue ("entity-ru-pack" below the models root, present when its
// marker files exist).
namespace EntityPack {
std::filesystem::path modelDir(const std::filesystem::path& modelsRoot);
bool isPresent(const std::filesystem::path& modelsRoot);
} // namespace EntityPack

class Redactor {
public:
    struct Output {
        TranscriptTimeline timeline;
        SessionMeta::Transcript::Redaction info; // applied, engines, span counts
    };

    explicit Redactor(std::filesystem::path modelsRoot);

    // Entity-model errors cost only the text they happen on (structured spans
    // alone for it); a failing load falls back to the tagger.
    Output redact(const TranscriptTimeline& timeline) const;

private:
    std::filesystem::path modelsRoot_;
};

} // namespace ostrel

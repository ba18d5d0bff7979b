// What the pipeline needs of redaction: a timeline in, the redacted timeline
// and the summary for meta.json out; never fails. The service's full redactor
// (entity model, name tagger) implements it; StructuredRedactor is the
// pattern-only one.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <string>

namespace ostrel {

// Whether a transcript asked for in `language` may come out Russian (asked
// for in Russian, or left to detection), so that redacting it loads the
// Russian names model.
bool redactionMayBeRussian(const std::string& language);

class PipelineRedactor {
public:
    struct Output {
        TranscriptTimeline timeline;
        SessionMeta::Transcript::Redaction info; // applied, engines in order, span counts
    };
    virtual ~PipelineRedactor() = default;
    // Loads what redacting the transcript of a request in `language` may
    // need, before the job is at work on its audio; never fails.
    virtual void load(const std::string& language) { (void)language; }
    virtual Output redact(const TranscriptTimeline& timeline) = 0;
};

// Phone numbers, e-mail addresses and the pattern table only; records the
// engine "regex".
class StructuredRedactor final : public PipelineRedactor {
public:
    Output redact(const TranscriptTimeline& timeline) override;
};

} // namespace ostrel

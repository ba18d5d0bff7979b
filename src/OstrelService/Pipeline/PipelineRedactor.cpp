/*
 * Implements the pattern-only redactor and the Russian check: a detector built for the timeline's
 * language finds spans in each text, TimelineRedactor replaces them, and the summary records the
 * engine "regex" with the counts per category.
 */
#include "OstrelService/Pipeline/PipelineRedactor.hpp"

#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"
#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Redaction/TimelineRedactor.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

#include <memory>

namespace ostrel {

bool redactionMayBeRussian(const std::string& language)
{
    // "auto" counts as possibly Russian because detection may yet settle on Russian.
    return PlaceholderRenderer::isRussian(language) || language == "auto";
}

PipelineRedactor::Output StructuredRedactor::redact(const TranscriptTimeline& timeline)
{
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>(timeline.language));
    auto result = TimelineRedactor::redact(timeline, [&](std::string_view text) { return detector.detect(text); });
    Output out;
    out.timeline = std::move(result.timeline);
    out.info.applied = true;
    out.info.engines = {"regex"};
    out.info.spans = std::move(result.spanCounts);
    return out;
}

} // namespace ostrel

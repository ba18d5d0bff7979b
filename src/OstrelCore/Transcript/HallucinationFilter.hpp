// Removes text that speech engines invent where nobody speaks: segments over
// silence, phrases learnt from subtitled video, periodic repeats, and (for the
// Russian transducer) clauses said twice in a row. The service runs it once
// per transcribed channel and keeps every drop as an audit record.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Transcript/Segment.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::HallucinationFilter {

enum class Reason { silentAudio, attractorPhrase, periodicRepeat, doubledClause };

// "silent_audio", "attractor_phrase", "periodic_repeat", "doubled_clause": the
// reason of a FilteredSegment and the counter names of meta.json.
std::string_view rawValue(Reason reason);
std::optional<Reason> reasonFromRawValue(std::string_view raw);

struct Drop {
    // The engine segment; for doubledClause its times with the removed clause.
    Segment segment;
    Reason reason = Reason::silentAudio;
    bool operator==(const Drop&) const = default;
};

struct Result {
    std::vector<Segment> kept;  // input order, texts possibly shortened
    std::vector<Drop> dropped;  // in the order the drops were made
    bool operator==(const Result&) const = default;
};

// `segments` in engine order (ascending start), `samples` the channel's mono
// audio with sample 0 at time 0. Never fails.
Result filter(const std::vector<Segment>& segments, std::span<const float> samples, int64_t sampleRate,
              EngineKind engine);

// --- Building blocks (exposed for tests) ---
// Lower-case, ё → е, letters and numbers only with single spaces between runs.
std::string normalized(std::string_view text);
// The loudest sample around segment `index`: up to 0.25 s either side, never
// past the middle of the gap to a neighbour. A window that is not finite, or
// a sample rate of 0 or less, gives 0.
float paddedPeak(const std::vector<Segment>& segments, std::size_t index, std::span<const float> samples,
                 int64_t sampleRate);
bool isAttractorCandidate(std::string_view norm);

struct WordSpan {
    std::string norm;
    std::size_t begin = 0; // byte range in the text it came from
    std::size_t end = 0;
};
std::vector<WordSpan> wordSpans(std::string_view text);

struct CollapsedText {
    std::string text;
    std::vector<std::string> removed;
};
// Removes immediate repetitions of a clause of 4 to 24 words, keeping the
// first copy.
CollapsedText collapseDoubledClauses(std::string_view text);

} // namespace ostrel::HallucinationFilter

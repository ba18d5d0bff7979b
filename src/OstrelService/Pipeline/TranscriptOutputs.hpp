// What one successful job writes into its session folder, computed before
// anything is written: the final timeline, its two renderings and the fields
// of meta.json that change.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <cstdint>
#include <string>

namespace ostrel {

struct TranscriptOutputs {
    TranscriptTimeline timeline; // redacted when the job redacts
    std::string text;            // transcript.md.txt
    std::string json;            // transcript.json
    // The success record without completed_at, which the writer stamps.
    SessionMeta::Transcript record;
    std::string language;
    // The timeline's duration, rounded; used where meta.json still says 0.
    int64_t durationSeconds = 0;
};

} // namespace ostrel

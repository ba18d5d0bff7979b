// JSON shapes ostrelctl reads for the transcript commands: segment and
// diarization-span arrays (engine output is never stored, so these are the
// tool's own forms).
#pragma once

#include "OstrelCore/Transcript/DiarizedSpan.hpp"
#include "OstrelCore/Transcript/Segment.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ostrelctl {

// [{"start": s, "end": s, "text": "..."}]; throws std::runtime_error.
std::vector<ostrel::Segment> segmentsFromJSON(const std::string& bytes);
// [{"start": s, "end": s, "speakerId": "..."}]; throws std::runtime_error.
std::vector<ostrel::DiarizedSpan> spansFromJSON(const std::string& bytes);
// {"start", "end", "text"} in that order.
nlohmann::ordered_json segmentToJSON(const ostrel::Segment& segment);

} // namespace ostrelctl

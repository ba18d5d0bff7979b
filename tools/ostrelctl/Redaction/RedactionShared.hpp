// What ostrelctl's redact and ostrelctl-ml's (redact --full) share.
#pragma once

#include "OstrelCore/Redaction/TimelineRedactor.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace ostrelctl {

inline constexpr const char* kRedactUsage =
    "redact [--language L] [--full] < TIMELINE.json   (language: the timeline's own unless given; --full: the service's redactor)";

// The redacted timeline in its transcript.json form with the counts by category.
inline void printRedaction(const ostrel::TimelineRedactor::Result& result, const std::vector<std::string>& engines)
{
    nlohmann::json out{{"timeline", nlohmann::json::parse(ostrel::TranscriptJSON::encode(result.timeline))},
                       {"spans", result.spanCounts}};
    if (!engines.empty())
        out["engines"] = engines;
    std::cout << out.dump(2) << '\n';
}

} // namespace ostrelctl

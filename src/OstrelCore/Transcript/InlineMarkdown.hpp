// The one inline markup of replica texts: "**" around bold runs. The editor
// shows styled runs and writes the markup back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::InlineMarkdown {

struct StyledRun {
    std::string text;
    bool bold = false;
    bool operator==(const StyledRun&) const = default;
};

// Split at every "**": odd parts are bold, except an unpaired last part,
// which stays plain with its "**" in front.
std::vector<StyledRun> attributedString(std::string_view markdown);
// Adjacent bold runs share one pair of markers; empty runs are skipped.
std::string markdown(const std::vector<StyledRun>& runs);

} // namespace ostrel::InlineMarkdown

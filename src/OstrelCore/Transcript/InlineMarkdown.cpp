/*
 * Converts between "**"-marked text and styled runs. attributedString splits at each marker and
 * alternates plain and bold parts. markdown writes the runs back, emitting a marker only where
 * boldness changes.
 */
#include "OstrelCore/Transcript/InlineMarkdown.hpp"

namespace ostrel::InlineMarkdown {

std::vector<StyledRun> attributedString(std::string_view markdown)
{
    std::vector<std::string_view> parts;
    // Example: "a**b**c" splits into "a", "b", "c", with "b" bold; "a**b" splits into "a", "b",
    // and the unpaired last part gets its "**" back as plain text.
    for (std::size_t from = 0;;) {
        const std::size_t marker = markdown.find("**", from);
        if (marker == std::string_view::npos) {
            parts.push_back(markdown.substr(from));
            break;
        }
        parts.push_back(markdown.substr(from, marker - from));
        from = marker + 2;
    }
    std::vector<StyledRun> runs;
    runs.reserve(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const bool odd = k % 2 == 1;
        if (odd && k + 1 == parts.size())
            runs.push_back({"**" + std::string(parts[k]), false});
        else
            runs.push_back({std::string(parts[k]), odd});
    }
    return runs;
}

std::string markdown(const std::vector<StyledRun>& runs)
{
    std::string out;
    bool bold = false;
    for (const auto& run : runs) {
        if (run.text.empty())
            continue;
        if (run.bold != bold) {
            out += "**";
            bold = run.bold;
        }
        out += run.text;
    }
    // Closes a bold run that the last non-empty run left open.
    if (bold)
        out += "**";
    return out;
}

} // namespace ostrel::InlineMarkdown

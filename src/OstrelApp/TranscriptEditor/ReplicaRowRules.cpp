/*
 * Pure decisions for a replica row: its background fill by priority, the accent opacity of each
 * fill, whether a speaker rename applies, merges or is disabled, the plain text a row copies, and
 * what a click on its timecode does.
 */
#include "OstrelApp/TranscriptEditor/ReplicaRowRules.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"
#include "OstrelCore/Transcript/InlineMarkdown.hpp"
#include "OstrelCore/Transcript/TranscriptDocument.hpp"

#include <algorithm>

namespace ostrel {

// The order sets the priority: a playing row keeps the playing fill even when all is selected or
// the row is being edited.
ReplicaRowRules::Fill ReplicaRowRules::rowBackground(bool isCurrent, bool allSelected, bool editing, bool hovering)
{
    if (isCurrent)
        return Fill::playing;
    if (allSelected)
        return Fill::allSelected;
    if (editing)
        return Fill::editing;
    if (hovering)
        return Fill::hovering;
    return Fill::clear;
}

double ReplicaRowRules::accentOpacity(Fill fill)
{
    switch (fill) {
    case Fill::playing: return 0.12;
    case Fill::allSelected: return 0.08;
    case Fill::hovering: return 0.05;
    // Editing and clear rows get no accent tint.
    case Fill::editing:
    case Fill::clear: return 0.0;
    }
    return 0.0;
}

ReplicaRowRules::RenameState ReplicaRowRules::renameState(std::string_view currentName, std::string_view draft,
                                                          const std::vector<std::string>& speakerNames)
{
    // A whitespace-only draft is disabled; the trimmed name is used for comparisons, while the
    // untrimmed draft is what the probe renames.
    const std::string_view name = UnicodeText::trimmingWhitespace(draft);
    if (name.empty())
        return RenameState::disabled;
    // The document would refuse it (a line break, "**:"); ask it, so the two never disagree.
    TranscriptDocument probe = TranscriptDocument::parse("");
    // A throwaway one-replica document carrying the current name lets renameSpeaker judge the
    // draft.
    probe.replicas.push_back({0, "00:00:00", std::string(currentName), ""});
    if (probe.renameSpeaker(currentName, draft) == TranscriptDocument::RenameOutcome::refused)
        return RenameState::disabled;
    // Compared as the document's rename compares, so the warning predicts the outcome.
    if (UnicodeText::canonicallyEqual(name, currentName))
        return RenameState::apply;
    const bool existing = std::any_of(speakerNames.begin(), speakerNames.end(), [&](const std::string& other) {
        return UnicodeText::canonicallyEqual(other, name);
    });
    // A match with another listed speaker means the rename merges into it: renaming speaker A to B
    // while B is listed gives merge.
    return existing ? RenameState::merge : RenameState::apply;
}

const char* ReplicaRowRules::renameStateName(RenameState state)
{
    switch (state) {
    case RenameState::apply: return "apply";
    case RenameState::merge: return "merge";
    case RenameState::disabled: return "disabled";
    }
    return "disabled";
}

std::string ReplicaRowRules::copyText(std::string_view replicaText)
{
    std::string out;
    // Inline markdown marks are dropped by joining only the runs' text.
    for (const auto& run : InlineMarkdown::attributedString(replicaText))
        out += run.text;
    return out;
}

ReplicaRowRules::TimecodeAction ReplicaRowRules::timecodeAction(bool hasPlayer, bool isPlaying)
{
    // Without a player a timecode click does nothing; with one it chooses playFrom while playing
    // and seek while paused.
    if (!hasPlayer)
        return TimecodeAction::disabled;
    return isPlaying ? TimecodeAction::playFrom : TimecodeAction::seek;
}

} // namespace ostrel

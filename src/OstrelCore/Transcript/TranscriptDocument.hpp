// A transcript text file read back into header lines and replicas, so the
// editor can change replica texts and speaker names and write the file again.
// A file the renderer wrote serialises back byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct TranscriptDocument {
    struct Replica {
        // 0-based position among the replicas when parsed; the editor's identity.
        int64_t id = 0;
        // As written between the brackets ("00:01:05", "123:00:01").
        std::string timecode;
        std::optional<std::string> speaker;
        // May hold line feeds (continuation lines) and "**" bold markup.
        std::string text;

        // h × 3600 + m × 60 + s for exactly three numeric pieces, else 0.
        double startSeconds() const;
        bool operator==(const Replica&) const = default;
    };

    enum class RenameOutcome {
        renamed,
        unchanged, // empty or equal name, or no replica had the old name
        refused,   // the name would break the replica line ("**:" or a line break)
    };

    std::vector<std::string> headerLines;
    std::vector<Replica> replicas;

    // Never fails. Lines end at LF; a CR before the LF is dropped.
    static TranscriptDocument parse(std::string_view text);
    std::string serialized() const;
    // Distinct speaker names in order of first appearance.
    std::vector<std::string> speakerNames() const;
    // Trims spaces and tabs from `to`; renaming onto an existing name merges
    // the two speakers.
    RenameOutcome renameSpeaker(std::string_view from, std::string_view to);

    bool operator==(const TranscriptDocument&) const = default;
};

} // namespace ostrel

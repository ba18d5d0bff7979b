// The editor's document: a TranscriptDocument whose replicas live in shared
// immutable chunks, so an undo snapshot costs a list of chunk pointers and
// shares every unchanged replica with the live document.
#pragma once

#include "OstrelCore/Transcript/TranscriptDocument.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class SharedTranscript {
public:
    using Replica = TranscriptDocument::Replica;

    SharedTranscript() : SharedTranscript(TranscriptDocument::parse("")) {}
    explicit SharedTranscript(TranscriptDocument document);

    const std::vector<std::string>& headerLines() const { return *header_; }
    std::size_t replicaCount() const { return count_; }
    const Replica& replica(std::size_t index) const;
    // Index of the replica with this id, if any.
    std::optional<std::size_t> indexOf(std::int64_t id) const;

    // Copy on write: only the touched chunk is copied.
    void setText(std::size_t index, std::string text);
    TranscriptDocument::RenameOutcome renameSpeaker(std::string_view from, std::string_view to);

    TranscriptDocument document() const;
    std::string serialized() const { return document().serialized(); }
    std::vector<std::string> speakerNames() const;

    // Field by field, like TranscriptDocument; shared chunks compare at once.
    bool operator==(const SharedTranscript& other) const;

private:
    using Chunk = std::vector<Replica>;
    Replica& mutableReplica(std::size_t index);

    std::shared_ptr<const std::vector<std::string>> header_;
    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::size_t count_ = 0;
};

} // namespace ostrel

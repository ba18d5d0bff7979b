/*
 * Splits the parsed replicas into chunks of 32, each held through a shared pointer to const.
 * Copying a SharedTranscript therefore copies only the header pointer and the chunk pointers.
 * Every write goes through mutableReplica, which clones just the chunk it touches, so older copies
 * keep seeing their own values. Equality compares pointers first and falls back to values.
 */
#include "OstrelApp/TranscriptEditor/SharedTranscript.hpp"

namespace ostrel {
namespace {

// Small enough that copying one chunk per commit stays cheap, large enough
// that the pointer list of a snapshot is short (5,000 replicas: 157 pointers).
constexpr std::size_t chunkSize = 32;

} // namespace

SharedTranscript::SharedTranscript(TranscriptDocument document)
    : header_(std::make_shared<const std::vector<std::string>>(std::move(document.headerLines))),
      count_(document.replicas.size())
{
    // The replicas are moved out of the by-value document. For example, 70 replicas become the
    // chunks [0,32), [32,64) and [64,70), so only the last chunk can be short.
    for (std::size_t from = 0; from < document.replicas.size(); from += chunkSize) {
        const std::size_t to = std::min(from + chunkSize, document.replicas.size());
        chunks_.push_back(std::make_shared<const Chunk>(std::make_move_iterator(document.replicas.begin() + from),
                                                        std::make_move_iterator(document.replicas.begin() + to)));
    }
}

const SharedTranscript::Replica& SharedTranscript::replica(std::size_t index) const
{
    // Out of range throws std::out_of_range from at(). With 70 replicas, index 70 maps to chunk 2,
    // offset 6, and that chunk holds only 6 replicas.
    return (*chunks_.at(index / chunkSize)).at(index % chunkSize);
}

std::optional<std::size_t> SharedTranscript::indexOf(std::int64_t id) const
{
    // Ids are the parse positions and no operation adds or removes replicas.
    if (id >= 0 && static_cast<std::uint64_t>(id) < count_ && replica(static_cast<std::size_t>(id)).id == id)
        return static_cast<std::size_t>(id);
    // Reached when an id is not at its own position; this scan costs one step per replica.
    for (std::size_t k = 0; k < count_; ++k)
        if (replica(k).id == id)
            return k;
    return std::nullopt;
}

SharedTranscript::Replica& SharedTranscript::mutableReplica(std::size_t index)
{
    // Clones on every call, even when no snapshot shares the chunk. The old chunk lives on only in
    // the copies that still point to it.
    auto& chunk = chunks_.at(index / chunkSize);
    auto copy = std::make_shared<Chunk>(*chunk);
    Replica& replica = copy->at(index % chunkSize);
    chunk = std::move(copy);
    // The reference points into the new chunk, which only this object holds. It stays valid until
    // that chunk is replaced again.
    return replica;
}

void SharedTranscript::setText(std::size_t index, std::string text)
{
    // Comparing first avoids cloning a chunk for an unchanged text, so the chunk stays shared and
    // operator== can still match it by pointer.
    if (replica(index).text != text)
        mutableReplica(index).text = std::move(text);
}

TranscriptDocument::RenameOutcome SharedTranscript::renameSpeaker(std::string_view from, std::string_view to)
{
    // The core's rule on a copy of the speakers alone, then only the changed
    // replicas are written back.
    TranscriptDocument speakers;
    speakers.replicas.reserve(count_);
    for (std::size_t k = 0; k < count_; ++k)
        speakers.replicas.push_back({.id = replica(k).id, .timecode = {}, .speaker = replica(k).speaker, .text = {}});
    const auto outcome = speakers.renameSpeaker(from, to);
    // Position k of the copy is compared with replica k. A replica whose speaker did not change
    // keeps its shared chunk.
    if (outcome == TranscriptDocument::RenameOutcome::renamed)
        for (std::size_t k = 0; k < count_; ++k)
            if (speakers.replicas[k].speaker != replica(k).speaker)
                mutableReplica(k).speaker = std::move(speakers.replicas[k].speaker);
    return outcome;
}

TranscriptDocument SharedTranscript::document() const
{
    TranscriptDocument out;
    out.headerLines = *header_;
    out.replicas.reserve(count_);
    for (const auto& chunk : chunks_)
        out.replicas.insert(out.replicas.end(), chunk->begin(), chunk->end());
    return out;
}

std::vector<std::string> SharedTranscript::speakerNames() const
{
    TranscriptDocument speakers;
    // Replicas without a speaker are left out. The core's speakerNames then applies its own rule
    // to what remains; the id 0 placeholders play no part.
    for (std::size_t k = 0; k < count_; ++k)
        if (replica(k).speaker)
            speakers.replicas.push_back({.id = 0, .timecode = {}, .speaker = replica(k).speaker, .text = {}});
    return speakers.speakerNames();
}

bool SharedTranscript::operator==(const SharedTranscript& other) const
{
    if (count_ != other.count_ || chunks_.size() != other.chunks_.size())
        return false;
    // Pointer equality answers at once. Different pointers still compare equal when the values
    // match, as with two documents parsed from the same text.
    if (header_ != other.header_ && *header_ != *other.header_)
        return false;
    for (std::size_t k = 0; k < chunks_.size(); ++k)
        if (chunks_[k] != other.chunks_[k] && *chunks_[k] != *other.chunks_[k])
            return false;
    return true;
}

} // namespace ostrel

// Everything a job writes into its session folder: transcript.md.txt and
// transcript.json atomically and owner-only, then meta.json through the
// folder-locked update, or the failure record. Once the outputs are on disk a
// later failure is recorded with the language and duration they brought.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelService/Pipeline/TranscriptOutputs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class TranscriptWriter {
public:
    // SessionMetaFile::update's shape; tests put a failing one in its place.
    using MetaUpdate = std::function<SessionMeta(const std::filesystem::path&, const std::function<void(SessionMeta&)>&)>;

    explicit TranscriptWriter(std::filesystem::path sessionFolder, MetaUpdate update = {});

    const std::filesystem::path& folder() const { return folder_; }
    // The folder's metadata; throws OstrelError sessionUnreadable (with the
    // reader's text) when it is missing or unreadable.
    SessionMeta readMeta() const;
    // Marks a session that is not pending as pending, writes the two
    // transcripts, then the meta.json fields and the success record (stamped
    // now). Throws at the first failed write, and ExitBarrier::GaveUp when
    // the exiting service stopped waiting for the group.
    void write(const TranscriptOutputs& outputs);
    // Replaces meta.json's transcript record with `record` (status failed).
    // Never throws: a failure to record is logged.
    void recordFailure(const SessionMeta::Transcript& record);

    // Runs in every write of the process once both transcripts are on disk
    // and before meta.json is: the test build stops the service there. Set
    // before any job runs; the shipped program sets none.
    static void setTranscriptsWrittenHook(std::function<void()> hook);

private:
    struct Known {
        std::string language;
        int64_t durationSeconds;
    };

    static void applyKnown(SessionMeta& meta, const Known& known);

    const std::filesystem::path folder_;
    const MetaUpdate update_;
    // Set once the transcripts are written: the meta.json write is all that is left.
    std::optional<Known> known_;
};

} // namespace ostrel

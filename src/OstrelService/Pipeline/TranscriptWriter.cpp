#include "OstrelService/Pipeline/TranscriptWriter.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/ExitBarrier.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

namespace ostrel {

TranscriptWriter::TranscriptWriter(std::filesystem::path sessionFolder, MetaUpdate update)
    : folder_(std::move(sessionFolder)), update_(update ? std::move(update) : MetaUpdate([](const std::filesystem::path& folder, const auto& change) {
        return SessionMetaFile::update(folder, change);
    }))
{
}

SessionMeta TranscriptWriter::readMeta() const { return SessionMetaFile::read(folder_); }

void TranscriptWriter::applyKnown(SessionMeta& meta, const Known& known)
{
    meta.language = known.language;
    if (meta.durationSeconds == 0)
        meta.durationSeconds = known.durationSeconds;
}

void TranscriptWriter::write(const TranscriptOutputs& outputs)
{
    // One group for an exiting service: the session gets all three files or
    // none, never transcripts beside a meta.json that still says pending.
    const ExitBarrier::Scope group;
    // Transcripts hold personal data: owner-only, and never half-written.
    FileIO::writeAtomically(folder_ / SessionFiles::transcript, outputs.text, 0600);
    FileIO::writeAtomically(folder_ / "transcript.json", outputs.json, 0600);
    known_ = Known{outputs.language, outputs.durationSeconds};

    SessionMeta::Transcript record = outputs.record;
    record.completedAt = std::chrono::system_clock::now();
    // Re-read under the folder lock so fields the application changed
    // meanwhile (viewed, ...) survive.
    update_(folder_, [&](SessionMeta& current) {
        applyKnown(current, *known_);
        current.transcript = record;
    });
}

void TranscriptWriter::recordFailure(const SessionMeta::Transcript& record)
{
    try {
        update_(folder_, [&](SessionMeta& current) {
            if (known_)
                applyKnown(current, *known_);
            current.transcript = record;
        });
    } catch (...) {
        ostrelLog("pipeline: failure status not recorded: " + describeException(std::current_exception()));
    }
}

} // namespace ostrel

#include "OstrelService/Pipeline/TranscriptWriter.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/ExitBarrier.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

namespace ostrel {
namespace {

std::function<void()>& transcriptsWrittenHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void TranscriptWriter::setTranscriptsWrittenHook(std::function<void()> hook)
{
    transcriptsWrittenHook() = std::move(hook);
}

TranscriptWriter::TranscriptWriter(std::filesystem::path sessionFolder, MetaUpdate update)
    : folder_(std::move(sessionFolder)), update_(update ? std::move(update) : MetaUpdate([](const std::filesystem::path& folder, const auto& change) {
        return SessionMetaFile::update(folder, change);
    }))
{
}

SessionMeta TranscriptWriter::readMeta() const
{
    try {
        return SessionMetaFile::read(folder_);
    } catch (const SessionMetaError& e) {
        // The session's own record, gone or unreadable: its own code, so the
        // user is never told that a model failed.
        throw OstrelError::sessionUnreadable(e.what());
    }
}

void TranscriptWriter::applyKnown(SessionMeta& meta, const Known& known)
{
    meta.language = known.language;
    if (meta.durationSeconds == 0)
        meta.durationSeconds = known.durationSeconds;
}

void TranscriptWriter::write(const TranscriptOutputs& outputs)
{
    // One group for an exiting service: the session gets all of its files or
    // none. When the exit barrier gives up on the group (a frozen disk), the
    // exit may cut it anywhere, so the group is never reported whole then.
    const ExitBarrier::Scope group;
    const auto checkNotGivenUp = [] {
        if (ExitBarrier::gaveUp())
            throw ExitBarrier::GaveUp();
    };
    // A session sent again (ready or failed before) says pending while its
    // transcripts are replaced, so a cut-off in the group leaves it to be
    // sent again rather than an old record beside new transcripts.
    if (readMeta().transcript.status != SessionMeta::Transcript::Status::pending) {
        update_(folder_, [](SessionMeta& current) { current.transcript.status = SessionMeta::Transcript::Status::pending; });
        checkNotGivenUp();
    }
    // Transcripts hold personal data: owner-only, and never half-written.
    FileIO::writeAtomically(folder_ / SessionFiles::transcript, outputs.text, 0600);
    checkNotGivenUp();
    FileIO::writeAtomically(folder_ / SessionFiles::transcriptJSON, outputs.json, 0600);
    known_ = Known{outputs.language, outputs.durationSeconds};
    checkNotGivenUp();
    if (const auto& hook = transcriptsWrittenHook())
        hook();

    SessionMeta::Transcript record = outputs.record;
    record.completedAt = std::chrono::system_clock::now();
    // Re-read under the folder lock so fields the application changed
    // meanwhile (viewed, ...) survive.
    update_(folder_, [&](SessionMeta& current) {
        applyKnown(current, *known_);
        current.transcript = record;
    });
    checkNotGivenUp();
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

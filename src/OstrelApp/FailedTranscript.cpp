/*
 * Rewrites a session's meta.json so that its transcript is marked failed with a reason, either
 * unconditionally or only while it is still pending. Both entry points share mark, which runs the
 * edit through SessionMetaFile::update and turns every outcome into a bool.
 */
#include "OstrelApp/FailedTranscript.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <exception>

namespace ostrel::FailedTranscript {

namespace {

// Thrown from a meta.json change that has nothing to write.
struct NoChange {};

bool mark(const std::filesystem::path& folder, const std::string& reason, bool onlyWhilePending)
{
    try {
        SessionMetaFile::update(
            folder,
            [&](SessionMeta& meta) {
                if (onlyWhilePending && meta.transcript.status != SessionMeta::Transcript::Status::pending)
                    throw NoChange();
                // The section is reset first, so every other transcript field is dropped and only
                // the status and the reason remain.
                meta.transcript = SessionMeta::Transcript{};
                meta.transcript.status = SessionMeta::Transcript::Status::failed;
                meta.transcript.error = reason;
            },
            SessionMetaFile::maxEditBytes);
        return true;
    } catch (const NoChange&) {
        return false;
    } catch (const std::exception& e) {
        ostrelLog(std::string("library: cannot mark the transcript of ") + folder.string() + " failed: " + e.what());
        return false;
    }
}

} // namespace

bool write(const std::filesystem::path& folder, const std::string& reason) { return mark(folder, reason, false); }

bool writeWhilePending(const std::filesystem::path& folder, const std::string& reason)
{
    return mark(folder, reason, true);
}

} // namespace ostrel::FailedTranscript

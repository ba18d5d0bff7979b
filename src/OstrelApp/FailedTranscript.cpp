#include "OstrelApp/FailedTranscript.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <exception>

namespace ostrel::FailedTranscript {

bool write(const std::filesystem::path& folder, const std::string& reason)
{
    try {
        SessionMetaFile::update(
            folder,
            [&](SessionMeta& meta) {
                meta.transcript = SessionMeta::Transcript{};
                meta.transcript.status = SessionMeta::Transcript::Status::failed;
                meta.transcript.error = reason;
            },
            SessionMetaFile::maxEditBytes);
        return true;
    } catch (const std::exception& e) {
        ostrelLog(std::string("library: cannot mark the transcript of ") + folder.string() + " failed: " + e.what());
        return false;
    }
}

} // namespace ostrel::FailedTranscript
